// Commands in windows the user sees, and the shell that runs the command lines of terminals and
// run scripts. On Windows, cmd.exe's "start" opens a console window running Windows PowerShell
// (those command texts are built here by rule); on Linux the desktop's terminal emulator opens
// one running sh.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/ProcessCommand.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct ProgramContext;

// The PowerShell command that runs a script file (read as UTF-8) as a script block in the same
// PowerShell: the file at `path` (a single-quoted literal), else the one LUMO_TERM_FILE names.
std::string ps_run_script_from_env(std::optional<std::string_view> path);
// cmd.exe's arguments that open a console window running an encoded PowerShell script and
// staying open.
std::string console_window_arguments(std::string_view powershell, std::string_view encoded);
// cmd.exe's arguments that open a window running the PowerShell command `inner`; with
// `keep_open` the window is normal and stays, else it starts minimised and closes at the end.
std::string powershell_window_arguments(std::string_view powershell, std::string_view inner, bool keep_open);
// The sh lines that end a window's script by running the user's shell in its place ("-i" with
// `interactive`), which keeps the window open: $SHELL, else sh when $SHELL is unset or isn't a
// runnable shell (missing, not executable, nologin or false), so the window never closes at once.
std::string keep_window_shell_sh(bool interactive);

// The terminal emulator that opens windows here and the arguments that make it run `argv`:
// $TERMINAL, else x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal or xterm. Each
// known terminal gets its own flag for what it runs, also when $TERMINAL names it; any other
// $TERMINAL gets "-e".
Result<ProcCommand> terminal_command(const std::vector<std::string>& argv, const ProgramContext& context);
// Opens a terminal window running `argv` whose terminal starts with exactly the variables of
// `environment` (a desktop's terminal needs its session's variables: the caller passes them),
// none of Lumo's own. Returns as open_console_window does.
Result<void> open_terminal_window(const std::vector<std::string>& argv, const EnvPairs& environment,
                                  const ProgramContext& context, base::Clock& clock);
// Runs a script in a new terminal window that stays open (a shell follows the script). Blank
// scripts open nothing. Returns once the terminal has started (or ended, when it ends at once).
Result<void> open_console_window(std::string_view script, const ProgramContext& context, base::Clock& clock);
// Runs the script file named by LUMO_TERM_FILE in a new terminal window; with `keep_open` a shell
// follows it, else the window closes when the script ends.
Result<void> open_powershell_window(const std::filesystem::path& script_file, bool keep_open,
                                    const ProgramContext& context, base::Clock& clock);
// The first call in the process writes that Git Bash is missing and shell scripts run in cmd.exe;
// later calls, from any thread, do nothing.
void git_bash_missing_notice(base::Logger& logger);
// The command that runs a command line: through bash (Git Bash on Windows) when there is one,
// else through the system's plain shell: sh here, cmd.exe on Windows (the first time with a
// line saying that scripts may not be understood there).
ProcCommand shell_command(std::string_view command_line, const ProgramContext& context);

}  // namespace lumo::platform
