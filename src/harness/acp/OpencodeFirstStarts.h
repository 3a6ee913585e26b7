// OpenCode makes its database ("opencode.db" in its data folder) as it starts, and two that start
// at once on a data folder without one both make it: the later fails ("Failed query: CREATE TABLE
// `workspace` ...", or "database is locked") and ends its turn or model probe. So a start on a
// folder whose database isn't there yet goes alone: it holds the folder until its process has
// said its first word (its database is made by then) or ended, and the starts meanwhile wait.
#pragma once

#include "base/Clock.h"
#include "platform/EnvVars.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace lumo::harness::acp {

// The longest a start waits for another's first start; after it, it goes anyway.
inline constexpr std::chrono::seconds kFirstStartWait{30};

// The database of an OpenCode started with `env` on top of `inherited`:
// "<XDG_DATA_HOME>/opencode/opencode.db", else "<HOME>/.local/share/opencode/opencode.db"; none
// without a home. A later pair of `env` wins over an earlier one, and `env` over `inherited`; a
// blank value counts as not set, as OpenCode takes it.
std::optional<std::filesystem::path> opencode_database(const platform::EnvPairs& env,
                                                       const platform::EnvVars& inherited);

class OpencodeFirstStarts {
 public:
  // Released when its last copy goes.
  using Hold = std::shared_ptr<const void>;

  explicit OpencodeFirstStarts(base::Clock& clock) : m_clock(clock) {}
  // Every hold must have gone by then.
  ~OpencodeFirstStarts() = default;
  OpencodeFirstStarts(const OpencodeFirstStarts&) = delete;
  OpencodeFirstStarts& operator=(const OpencodeFirstStarts&) = delete;

  // Waits while another start holds the folder of `database` (at most kFirstStartWait, and no
  // longer once `give_up` says so: a stop, the quit), then holds it for this start when the
  // database still isn't there. Null when there is nothing to hold.
  Hold hold_first_start(const std::filesystem::path& database, const std::function<bool()>& give_up);

 private:
  void let_go(const std::filesystem::path& database);

  base::Clock& m_clock;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::set<std::filesystem::path> m_held;
};

// The hold of an agent's start with `env` added to Lumo's own environment: OpenCode's first start
// on its data folder (see hold_first_start); nothing for another agent.
OpencodeFirstStarts::Hold hold_agent_start(OpencodeFirstStarts& starts, records::HarnessId harness,
                                           const platform::EnvPairs& env,
                                           const std::function<bool()>& give_up);

}  // namespace lumo::harness::acp
