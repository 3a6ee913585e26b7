// The command an agent's terminal window runs for one action the settings ask for (install,
// update, reinstall, sign in, or install Node.js for it), taken from Lumo's own status record of
// the agent: the page names the agent and the action, never a command line. On Windows the
// record's PowerShell lines run as they are; elsewhere the same facts give the POSIX shell line
// of the plan that runs on this system (Cursor's own shell installer, and the system's package
// manager for Node.js, where no plan of argument vectors does).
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

// The oldest Node.js the agent's npm package runs on: 22.19 for pi, 18.0 for the others (and for
// no agent).
struct NodeMinimum {
  unsigned major = 18;
  unsigned minor = 0;
};
NodeMinimum node_minimum(std::optional<records::HarnessId> agent);

// The POSIX shell script that installs Node.js with the system's package manager (apt-get, dnf or
// pacman, through sudo) and then checks that the Node.js there is new enough for the agent (pi
// needs 22.19, the others 18); where it can't install one or the system's is too old, it says
// where to get Node.js 22 and ends with an error.
std::string posix_node_install_line(std::optional<records::HarnessId> agent);

// The Node.js install the terminal runs when no agent asks: the PowerShell script on Windows, the
// POSIX one elsewhere.
std::string node_terminal_command(const platform::ProgramContext& context);

// The command for the action ("" when the agent has none here, as Antigravity's sign-in, which
// runs inside Lumo). A reinstall without a command of its own is the install.
std::string agent_terminal_command(const records::HarnessStatus& status, AgentTerminalAction action,
                                   const platform::ProgramContext& context);

}  // namespace lumo::harness
