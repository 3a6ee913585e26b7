// The Windows form of the terminal windows: PowerShell scripts in the marker folder, opened in
// Windows Terminal when it and a PowerShell are there, else in a PowerShell console window.

#include "terminal/TerminalWindows.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "platform/ConsoleWindow.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"
#include "terminal/ShellChoice.h"
#include "terminal/TerminalWindowTexts.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

namespace lumo::terminal {

namespace {

namespace fs = std::filesystem;

// The byte-order mark that makes Windows PowerShell read a script as UTF-8.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What a window through Windows Terminal needs: wt.exe, the PowerShell it runs, and the folder
// it starts in (the user's home, else the drive's root).
struct WindowsTerminalChoice {
  std::optional<std::string> program;
  std::optional<std::string> shell;
  std::string start_folder;
};

WindowsTerminalChoice windows_terminal_choice(const platform::ProgramContext& context,
                                              const platform::DataFolder& data) {
  WindowsTerminalChoice choice;
  std::error_code ec;
  choice.start_folder = context.home && fs::is_directory(*context.home, ec) ? context.home->string() : "C:\\";
  if (auto wt = platform::find_program("wt.exe", context.search_path, context.rules)) choice.program = wt->string();
  const FoundShells found = find_shell_program(context);
  if (auto shell = choose_terminal_shell({data, context}, found)) choice.shell = shell->program;
  return choice;
}

// Lumo's environment with the children's search path as its PATH, for the window's lines.
EnvList powershell_window_env(const platform::ProgramContext& context) {
  EnvList env = context.env.all();
  bool has_path = false;
  for (auto& [name, value] : env) {
    if (base::ascii_lower(name) != "path") continue;
    value = context.search_path;
    has_path = true;
  }
  if (!has_path) env.emplace_back("Path", context.search_path);
  return env;
}

std::vector<std::string> window_shell_args(std::string_view run_flag, std::string run) {
  return {"-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", std::string(run_flag), std::move(run)};
}

Result<void> start_away_from_lumo(const platform::ProcCommand& command, base::Logger&) {
  // The window is open by now and nobody waits for it: dropping the child ends nothing, and the
  // children's thread collects the ended program, which nobody holds.
  (void)TRY(platform::spawn_detached(command));
  return {};
}

}  // namespace

Result<void> NativeWindowStarters::start_program(const platform::ProcCommand& command) {
  return start_away_from_lumo(command, m_log);
}

Result<void> NativeWindowStarters::powershell_window(const fs::path& script, bool keep_open) {
  return platform::open_powershell_window(script, keep_open, m_programs.program_context(), m_clock);
}

Result<void> NativeWindowStarters::console_window(std::string_view command) {
  return platform::open_console_window(command, m_programs.program_context(), m_clock);
}

Result<fs::path> TerminalWindows::write_powershell_scripts(const fs::path& folder, std::string_view command,
                                                           const platform::ProgramContext& context) {
  TRY(write_window_script(folder / "command.ps1", std::string(kUtf8Bom) + command_script_ps1(command)));
  const fs::path frame = folder / "frame.ps1";
  TRY(write_window_script(frame, std::string(kUtf8Bom) +
                                     frame_script_ps1(powershell_window_env(context), folder.string())));
  return frame;
}

Result<void> TerminalWindows::open_watched_in_windows_terminal(const fs::path& frame,
                                                               const platform::ProgramContext& context) {
  const WindowsTerminalChoice wt = windows_terminal_choice(context, m_data);
  const std::string frame_text = frame.string();
  // Windows Terminal reads ";" as the start of another of its commands.
  const bool fits = frame_text.find(';') == std::string::npos && wt.start_folder.find(';') == std::string::npos;
  if (wt.program && wt.shell && fits) {
    const std::vector<std::string> shell_args =
        window_shell_args("-Command", platform::ps_run_script_from_env(frame_text));
    if (start_windows_terminal(*wt.program, wt.start_folder,
                               windows_terminal_args(wt.start_folder, *wt.shell, shell_args)))
      return {};
  }
  return m_starters.powershell_window(frame, true);
}

Result<void> TerminalWindows::open_plain_in_windows_terminal(std::string_view command,
                                                             const platform::ProgramContext& context) {
  const WindowsTerminalChoice wt = windows_terminal_choice(context, m_data);
  if (wt.program && wt.shell) {
    const std::vector<std::string> shell_args =
        window_shell_args("-EncodedCommand", plain_window_encoded_command(powershell_window_env(context), command));
    const std::vector<std::string> args = windows_terminal_args(wt.start_folder, *wt.shell, shell_args);
    if (fits_windows_terminal(args) && start_windows_terminal(*wt.program, wt.start_folder, args)) return {};
  }
  return m_starters.console_window(command);
}

bool TerminalWindows::start_windows_terminal(const std::string& program, const std::string& start_folder,
                                             const std::vector<std::string>& args) {
  platform::ProcCommand command(program);
  command.args(std::span<const std::string>(args)).set_cwd(start_folder);
  command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Null).set_stderr(platform::Stdio::Null);
  auto started = m_starters.start_program(command);
  if (started) return true;
  m_follow_up.log.line(
      fmt::format("[lumo] wt.exe wouldn't start ({}): a PowerShell window instead", started.error().message()));
  return false;
}

}  // namespace lumo::terminal
