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

// What the driver asks of its neighbours. Each may be left empty; the default then applies.
struct ClaudeNeighbours {
  // The "claude" program (default: not found).
  std::function<std::optional<std::filesystem::path>()> find_claude;
  // Whether Claude Code will find Git Bash (default: ok).
  std::function<GitBashCheck()> git_bash_check;
  // The command that runs the permission helper copy when its file exists (default: none).
  std::function<std::optional<platform::CommandSpec>()> permit_tool;
  // The installed Claude Code version (default: unknown; the app's ClaudeCliVersion answers it) and
  // the version comparison (default: version_older_than).
  std::function<std::optional<std::string>()> cli_version;
  std::function<bool(std::string_view a, std::string_view b)> version_older_than;
  // The account's Claude Code data ".claude.json" (default: null; read_claude_account_cache on the
  // app's account lookup answers it).
  std::function<nlohmann::ordered_json(std::optional<std::string> account)> account_cache;
  // The user's git identity variables for children.
  std::function<platform::EnvPairs()> github_identity;
  // Plan usage from rate-limit lines, and billing from the results.
  std::function<void(std::optional<std::string> account, std::string_view line)> note_rate_limit;
  std::function<void(std::string_view sid, const std::vector<nlohmann::ordered_json>& results)> result_billing;
  // The chat's failure code for the analytics, and the failure text's code.
  std::function<void(std::string_view chat, std::string_view code)> note_chat_error;
  AgentErrorClassifier classify_error;
  // Whether Claude Code's error output says the session id is already in use (default:
  // claude_error_session_in_use).
  std::function<bool(std::string_view text)> session_in_use;
  // The project note of a reply's "LUMO-PROJECT" line.
  std::function<void(std::string_view folder, std::string_view sid, std::string_view note)> save_project_note;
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
