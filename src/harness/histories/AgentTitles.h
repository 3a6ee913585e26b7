// Writing a chat's title into its agent's own session store, so the agent's own lists show the
// same name: Codex's "state_5.sqlite" (table `threads`) and OpenCode's "opencode.db" (table
// `session`). Lumo relies on nothing of those databases but the one table and column it
// updates, and never creates one that is missing.
#pragma once

#include "base/Forward.h"
#include "harness/accounts/AccountEnv.h"
#include "records/Session.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::harness {

// Where a chat's title goes: the database file and the update statement (?1 the title, ?2 the
// agent's session id).
struct AgentTitleTarget {
  std::string harness;
  std::filesystem::path database;
  std::string statement;

  bool operator==(const AgentTitleTarget&) const = default;
};

// The target for a Codex or OpenCode chat with an agent session id; nullopt for any other chat.
// The base folder is `CODEX_HOME` (Codex) or `XDG_DATA_HOME` + "/opencode" (OpenCode) from `env`,
// else "<home>/.codex" or "<home>/.local/share/opencode"; `home` is "" when unknown.
std::optional<AgentTitleTarget> agent_title_target(const records::Session& session, std::string_view home,
                                                   const platform::EnvPairs& env);

// Updates the title in place when the database exists: opened for reading and writing (never
// created), a busy timeout of 2 seconds, the title and id bound as parameters. A failure is one
// line "[titles] write-back <harness>: <error>" in `log` and nothing else.
void write_agent_title(const AgentTitleTarget& target, const records::Session& session, base::Logger& log);

// The application's write-back: the chat's account environment, then the two steps above.
class AgentTitleWriter {
 public:
  // `home` is the user's home folder (nullopt when unknown). `accounts` and `log` must outlive this.
  AgentTitleWriter(std::optional<std::filesystem::path> home, const AccountEnv& accounts, base::Logger& log)
      : m_home(std::move(home)), m_accounts(accounts), m_log(log) {}

  void write(const records::Session& session) const;

 private:
  std::optional<std::filesystem::path> m_home;
  const AccountEnv& m_accounts;
  base::Logger& m_log;
};

}  // namespace lumo::harness
