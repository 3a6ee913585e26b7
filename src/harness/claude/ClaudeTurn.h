// One turn of a chat whose agent is Claude Code: the checks, the choice between the chat's parked
// process and a new one, the lines written before reading, the steering and interrupt handles in
// the chat's running turn, the reading of the output to the final result (items to the event sink
// as they come), parking a process that still runs background commands, and the turn's outcome.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/claude/ClaudeCommandLine.h"
#include "harness/claude/ClaudeEvents.h"
#include "harness/claude/KeptClaude.h"
#include "harness/registry/TurnFailure.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "records/ActivityItem.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class TurnRegistry;
}  // namespace lumo::platform

namespace lumo::harness {

struct ClaudeTurnOutcome {
  std::string text;                       // the reply without its marker lines
  std::optional<std::string> session_id;  // Claude Code's, from the final result
  bool is_error = false;
  bool operator==(const ClaudeTurnOutcome&) const = default;
};

using ClaudeEventSink = std::function<void(const records::AcpEvent& event)>;

// A turn the user asked for, or one that adopts the turn a parked process began by itself (then
// no user line is written).
enum class ClaudeTurnMode { Request, Adopt };

// Claude Code's program and what its process is given besides the account's environment.
class ClaudeProgramSide {
 public:
  virtual ~ClaudeProgramSide() = default;
  // The "claude" program; none: the turn fails before anything starts.
  virtual std::optional<std::filesystem::path> find_claude() = 0;
  // Whether Claude Code will find Git Bash.
  virtual GitBashCheck git_bash_check() = 0;
  // The command that runs the permission helper copy when its file exists; none: no helper.
  virtual std::optional<platform::CommandSpec> permit_tool() = 0;
  // The installed Claude Code version; none: unknown.
  virtual std::optional<std::string> cli_version() = 0;
  // The user's git identity variables, given after the account's.
  virtual platform::EnvPairs git_identity() = 0;
};

// The accounts Claude Code runs under: their Claude Code data, plan usage and billing.
class ClaudeAccountSide {
 public:
  virtual ~ClaudeAccountSide() = default;
  // The account's Claude Code data ".claude.json"; null when there is none.
  virtual nlohmann::ordered_json account_cache(const std::optional<std::string>& account) = 0;
  // One output line of a turn on the account, for the plan usage of its rate-limit lines.
  virtual void note_rate_limit(const std::optional<std::string>& account, std::string_view line) = 0;
  // The final results of the chat's turn, for what it is billed.
  virtual void result_billing(std::string_view sid, const std::vector<nlohmann::ordered_json>& results) = 0;
};

// No accounts' data and nothing noted of them.
class NoClaudeAccounts final : public ClaudeAccountSide {
 public:
  nlohmann::ordered_json account_cache(const std::optional<std::string>& account) override;
  void note_rate_limit(const std::optional<std::string>&, std::string_view) override {}
  void result_billing(std::string_view, const std::vector<nlohmann::ordered_json>&) override {}
};

// What the analytics keep of a chat's failed turns.
class ClaudeTurnRecords {
 public:
  virtual ~ClaudeTurnRecords() = default;
  // The code of a failure text ("other" when none fits; "": no codes are kept).
  virtual std::string classify_error(std::string_view text) = 0;
  // The chat's failure code for the analytics.
  virtual void note_chat_error(std::string_view sid, std::string_view code) = 0;
};

// No codes, nothing noted.
class NoClaudeTurnRecords final : public ClaudeTurnRecords {
 public:
  std::string classify_error(std::string_view) override { return {}; }
  void note_chat_error(std::string_view, std::string_view) override {}
};

// What the driver asks of its neighbours; each must outlive the driver.
struct ClaudeNeighbours {
  ClaudeProgramSide& program;
  ClaudeAccountSide& accounts;
  ClaudeTurnRecords& records;
};

// A chat's Claude Code process as a turn starts it: the command, what the turn is told (with the
// model Claude Code is started with), what a kept process must match, and the permission mode in
// Claude Code's terms.
struct ClaudeLaunch {
  platform::ProcCommand command;
  TurnSpec run_spec;
  ClaudeStartShape shape;
  std::string mode_value;
};

class ClaudeDriver {
 public:
  // Everything must outlive the driver; `turns` is the registry the processes were attached to.
  ClaudeDriver(platform::DataFolder data, platform::TurnRegistry& turns, ClaudeProcesses& processes,
               const AccountEnv& accounts, platform::Analytics& analytics, ClaudeNeighbours neighbours,
               base::Clock& clock, base::Logger& log);

  // Blocks until the turn's output ends or its process is parked. `folder` is the project folder.
  TurnResult<ClaudeTurnOutcome> run_claude_turn(std::string_view folder, std::string_view prompt, const TurnSpec& spec,
                                            bool voice, bool auto_mode_unavailable, const ClaudeEventSink& sink,
                                            ClaudeTurnMode mode = ClaudeTurnMode::Request);

  // Once a turn of the chat ended: starts the Claude Code process its next turn will need, which
  // then waits for the request (the spare, see ClaudeProcesses::keep_spare). Nothing is started
  // when the chat's turn runs again already, when it keeps a process, or when its session can't
  // be found.
  void prepare_next_turn(std::string_view folder, const TurnSpec& spec);

  // Set once Claude Code refused its auto permission mode; never cleared.
  bool auto_mode_unavailable() const { return m_auto_mode_unavailable.load(); }
  // The model Claude Code named at the start of the chat's latest turn; the record goes, so a
  // turn never reads the model of an earlier one.
  std::optional<std::string> take_reported_claude_model(std::string_view sid);
  // "sessions.json" in the application's data folder: project folder to latest session id.
  std::optional<std::filesystem::path> sessions_file() const;

 private:
  struct Reading;
  void read_turn(const std::shared_ptr<KeptClaudeProcess>& process, const TurnSpec& spec, Reading& reading,
                 const ClaudeEventSink& sink, bool& parked);
  void note_reported_model(const TurnSpec& spec, const std::string& model);
  TurnResult<ClaudeTurnOutcome> finish_turn(std::string_view folder, std::string_view prompt, const TurnSpec& spec,
                                        bool voice, bool auto_mode_unavailable, const ClaudeEventSink& sink,
                                        Reading& reading, std::optional<platform::ExitStatus> status,
                                        const std::string& stderr_text);
  void record_claude_session(std::string_view folder, const std::string& session_id);
  ClaudeLaunch claude_launch(std::string_view folder, const TurnSpec& spec, bool auto_mode_unavailable,
                             const std::filesystem::path& program);
  // What a spare is matched by: the launch's program (and its file's state), arguments,
  // environment and folder, and the state of the session file it resumes. None without one.
  std::optional<std::string> launch_fingerprint(const ClaudeLaunch& launch);
  void clear_turn_handles(std::string_view sid);

  platform::DataFolder m_data;
  platform::TurnRegistry& m_turns;
  ClaudeProcesses& m_processes;
  const AccountEnv& m_accounts;
  platform::Analytics& m_analytics;
  ClaudeNeighbours m_neighbours;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::atomic<bool> m_auto_mode_unavailable{false};
  mutable std::mutex m_models_mutex;
  std::map<std::string, std::string, std::less<>> m_reported_models;
};

// Whether an error text says Claude Code refused its auto permission mode.
bool claude_auto_mode_unavailable(std::string_view text);

}  // namespace lumo::harness
