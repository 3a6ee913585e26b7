// The command an agent's terminal window runs for one action the settings ask for (install,
// update, reinstall, sign in, or install Node.js for it), taken from Lumo's own status record of
// the agent: the page names the agent and the action, never a command line. On Windows the
// record's PowerShell lines run as they are; elsewhere the same facts give the POSIX shell line
// of the plan that runs on this system.
#pragma once

#include "harness/actions/AgentCommands.h"
#include "platform/ProgramContext.h"
#include "records/AgentStatus.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

enum class AgentTerminalAction : std::uint8_t { Install, Update, Reinstall, Signin, Node };

// The application bundle (a ".app" folder) the agent's program lives in, by the program's real
// path; none when it lives elsewhere or its real path can't be had. Such a program updates and
// reinstalls by the bundle's own means.
std::optional<std::filesystem::path> agent_app_bundle(const std::filesystem::path& program,
                                                      const platform::ProgramContext& context);

// "install", "update", "reinstall", "signin" or "node"; none for any other text.
std::optional<AgentTerminalAction> parse_agent_terminal_action(std::string_view text);

// One POSIX shell line for the plan: each step's variables as "NAME='value'" words before its
// program and arguments, every word single-quoted, the steps joined by " && ". "" for no step.
std::string sh_command_line(const CommandPlan& plan);

// The command for the action ("" when the agent has none here, as Antigravity's sign-in, which
// runs inside Lumo, or Node.js outside Windows). A reinstall without a command of its own is
// the install.
std::string agent_terminal_command(const records::HarnessStatus& status, AgentTerminalAction action,
                                   const platform::ProgramContext& context);

}  // namespace lumo::harness
