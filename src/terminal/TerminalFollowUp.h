// What Lumo does once a command in a watched terminal window has ended, or its window never
// started: it tells the windows about a window that never came up, picks up what an installer
// put on the search path (after Claude Code's install script also its program's folder), probes
// the agents and git again, and gives the lines the window shows about the outcome.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/PathText.h"
#include "platform/ProgramContext.h"
#include "platform/TerminalRun.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {
class AgentStatusCache;
}
namespace lumo::platform {
class ChildSearchPath;
class GitStatus;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}

namespace lumo::terminal {

inline constexpr std::string_view kTermFailedEvent = "lumo://term-failed";
inline constexpr std::string_view kGitEvent = "lumo://git";

// What the follow-up checks after the command.
struct TerminalFollowUp {
  enum class Kind : std::uint8_t { Agent = 0, Git = 1, Node = 2, Recheck = 3 };
  Kind kind = Kind::Recheck;
  // Agent: the agent the command installs, signs in or upgrades. Node: the agent that waits for
  // Node.js, if any. Otherwise none.
  std::optional<records::HarnessId> agent;

  static TerminalFollowUp for_agent(records::HarnessId id) { return {Kind::Agent, id}; }
  static TerminalFollowUp git() { return {Kind::Git, std::nullopt}; }
  static TerminalFollowUp node(std::optional<records::HarnessId> id) { return {Kind::Node, id}; }
  static TerminalFollowUp recheck() { return {Kind::Recheck, std::nullopt}; }
  bool operator==(const TerminalFollowUp&) const = default;
};

// How a watched window ended: Finished with the command's exit code, Ended before the command's
// end was recorded (or after three hours), or NeverStarted.
using TerminalEnd = platform::TerminalRunOutcome;

// What the window's lines are made from.
struct FollowUpFacts {
  std::vector<records::HarnessStatus> statuses;  // the fresh scan
  bool git_found = false;
  bool node_found = false;
  std::vector<std::string> notes;
};

// The lines for a window whose command ended with `exit_code`: the outcome, the follow-up's lines
// and one line per note.
std::vector<std::string> follow_up_lines(const TerminalFollowUp& follow_up, int exit_code, const FollowUpFacts& facts);
// The text of "lumo://term-failed" for a window that never started: it says to run the command in
// PowerShell on Windows, in a terminal elsewhere.
std::string never_started_message(const TerminalFollowUp& follow_up, std::string_view command,
                                  platform::PathStyle style);
// Whether the command runs Claude Code's install script for this system (its address, exactly).
bool runs_claude_install_script(std::string_view command, platform::PathStyle style);

// The PATH text with `entry` added at the end, or none when an entry of the text is that folder
// already. Windows: entries split at ";" and compared by their normal form (`expand` expanding
// "%NAME%"), lower-cased; here at ":" and compared without trailing "/". Trailing separators of
// the text are dropped; a text of blanks and separators only gives the entry alone.
std::optional<std::string> path_with_entry(std::string_view value, std::string_view entry,
                                           const platform::ExpandEnvFn& expand,
                                           platform::PathStyle style = platform::native_path_style());

// Puts `entry` on the user's search path for new logins: in Lumo's own file of the login
// environment's folder, rewritten whole and never shortened. True when it was added, false when
// `login_path` (the search path a login gets now) or the file has it already.
Result<bool> add_user_path_entry(const platform::LoginEnvironment& login, std::string_view entry,
                                 std::string_view login_path, base::Clock& clock, base::Logger& log);

// Whether winget is there (Windows only): on the search path, or in the user's WindowsApps.
bool winget_available(const platform::ProgramContext& context);

// What the follow-up reaches; all of it outlives the windows.
struct FollowUpServices {
  store::EventSink& events;
  harness::AgentStatusCache& agents;
  // The install-state slot the git status shares.
  platform::GitStatus& git_status;
  platform::ChildSearchPath& search_path;
  // The program context as it is now (made again after the search path changed).
  const platform::ProgramLookups& programs;
  base::Clock& clock;
  base::Logger& log;
};

// The follow-up of one window, on its watcher's thread: the lines the window is to show (none
// unless the command's end was recorded).
std::vector<std::string> after_terminal_command(FollowUpServices& services, std::string_view command,
                                                const TerminalFollowUp& follow_up, const TerminalEnd& end);

}  // namespace lumo::terminal
