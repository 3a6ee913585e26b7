// The terminal windows that run a coding agent's own commands for the user to see and answer:
// installing, updating, reinstalling or signing in an agent (the command looked up in Lumo's own
// status record of the agent, never taken from the page), installing git, and the agent's update
// log. Every window opened for an agent is recorded in analytics, makes the cached agent statuses
// stale, and is watched so that Lumo checks again once its command has ended.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/PathText.h"
#include "records/HarnessId.h"
#include "terminal/TerminalFollowUp.h"

#include <optional>
#include <string_view>

namespace lumo::harness {
class AgentStatusCache;
}
namespace lumo::terminal {
class TerminalWindows;
}

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// What a watched window is for, so that its follow-up knows what to check once the command has
// ended: an agent's own command (Agent), the git installer (Git), the Node.js installer, maybe for
// an agent (Node), or any other command (Plain: the follow-up's recheck).
using TerminalPurpose = terminal::TerminalFollowUp;

// With an agent: Node for a command holding "OpenJS.NodeJS", else Agent. Without one: Git for
// "Git.Git", Node for "OpenJS.NodeJS", Agent for Claude Code's install script, else Plain.
TerminalPurpose terminal_purpose(std::string_view command, std::optional<records::HarnessId> agent,
                                 platform::PathStyle style);

// The analytics kind of a terminal's command: "login" ("login" or "auth" in it), else "update"
// ("update" or "upgrade"), else "install".
std::string_view agent_command_kind(std::string_view command);

struct AgentTerminalNeeds {
  terminal::TerminalWindows& windows;
  harness::AgentStatusCache& statuses;
  platform::Analytics& analytics;

  static AgentTerminalNeeds of(CommandContext& context);
};

// Runs `command` in a watched terminal window for `agent` (or none). "there's no command to run
// for this: nothing was opened" for a blank command (nothing recorded then); "couldn't open a
// terminal window (<why>). Open PowerShell and run: <command>" when no window opened ("a
// terminal" in place of PowerShell outside Windows).
Result<void> open_agent_terminal(AgentTerminalNeeds needs, std::string_view command,
                                 std::optional<records::HarnessId> agent);

// Updates `agent`: a program inside an application bundle through the bundle, any other in a
// watched terminal window running its update command. "Lumo is updating <agent> in the
// background…" while an automatic update of it runs; the window's errors as above.
Result<void> update_agent(CommandContext& context, records::HarnessId agent);

void add_agent_terminal_commands(CommandRegistry& registry);

}  // namespace lumo::commands
