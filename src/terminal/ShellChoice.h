// Which shell an in-app terminal and a run script start: the shells found on this system, the
// user's "terminalShell" setting and the order tried when nothing is set.
#pragma once

#include "platform/Forward.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::terminal {

// The four kinds of shell a terminal can run. On POSIX systems the Git Bash slot is the bash on
// the search path and the Command Prompt slot is "sh"; neither PowerShell is used there.
enum class ShellKind { PowerShell7, WindowsPowerShell, GitBash, CommandPrompt };

struct Shell {
  std::string program;
  ShellKind kind;
  bool operator==(const Shell&) const = default;
};

// The shell programs found, one slot per kind (nullopt: not found).
struct FoundShells {
  std::optional<std::string> pwsh, windows_powershell, git_bash, cmd;
};

// Where the choice reads from: the settings file and the program lookups.
struct ShellSources {
  const platform::DataFolder& data;
  const platform::ProgramContext& programs;
};

bool is_powershell(ShellKind kind);
FoundShells find_shell_program(const platform::ProgramContext& programs);
// The first shell found in the system's order of preference.
std::optional<Shell> default_shell(const FoundShells& found);
// The shell terminals start: the one the setting names when it is found, else the default,
// else the last resort ("cmd.exe" on Windows, "sh" elsewhere).
Shell configured_terminal_shell(const ShellSources& sources);
// The same choice over shells already found; nullopt when none fits.
std::optional<Shell> choose_terminal_shell(const ShellSources& sources, const FoundShells& found);
// The shell a run script runs in.
Shell script_shell_for(const ShellSources& sources);
// The object of the command "terminal_shells": the terminal shell's and (under "scripts") the
// script shell's choice, the shell used now and which shells were found.
records::JsonValue terminal_shells(const ShellSources& sources);

// The rules above over settings already read and shells already found, for a system of `style`.
// The setting ids: "powershell", "cmd", "bash". An unset or unknown choice is "powershell" on
// Windows and "bash" elsewhere; an unset script shell is "bash" when bash was found, else
// "powershell" on Windows and "cmd" (sh) elsewhere.
std::string terminal_shell_setting(const platform::Settings& settings, platform::PathStyle style);
std::string script_shell_setting(const platform::Settings& settings, const FoundShells& found,
                                 platform::PathStyle style);
std::string_view shell_id(ShellKind kind);
// "PowerShell 7", "Windows PowerShell", "Git Bash", "Command Prompt"; elsewhere than on Windows
// the last two slots hold "bash" and "sh", and are labelled so.
std::string_view shell_label(ShellKind kind, platform::PathStyle style);
// Windows: PowerShell 7, Windows PowerShell, Command Prompt (never Git Bash). Elsewhere bash,
// then sh.
std::optional<Shell> default_shell(const FoundShells& found, platform::PathStyle style);
std::optional<Shell> resolve_shell(std::string_view id, const FoundShells& found, platform::PathStyle style);
Shell terminal_shell_from(const platform::Settings& settings, const FoundShells& found,
                          platform::PathStyle style);
std::optional<Shell> powershell_for(const Shell& configured, const FoundShells& found);
Shell script_shell_from(const platform::Settings& settings, const FoundShells& found,
                        platform::PathStyle style);
records::JsonValue terminal_shells_reply(const platform::Settings& settings, const FoundShells& found,
                                         platform::PathStyle style);

}  // namespace lumo::terminal
