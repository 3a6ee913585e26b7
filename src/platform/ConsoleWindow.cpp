#include "platform/ConsoleWindow.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramResolution.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace lumo::platform {

namespace {

constexpr auto kTerminalStartWait = std::chrono::seconds(2);

// Starts the terminal away from Lumo and waits a moment: a terminal that ends at once with a
// failure is reported; one that keeps running holds its window open.
Result<void> start_terminal(ProcCommand command, base::Clock& clock) {
  if (command.setup_error()) return Error(*command.setup_error(), base::ErrorKind::NotFound);
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Null).set_stderr(Stdio::Null);
  ChildProcess child = TRY(spawn_detached(command));
  auto status = child.wait_until(clock.mono_now() + kTerminalStartWait, clock);
  if (status && !status->success())
    return Error(fmt::format("{} ended with {}", command.program(), status->describe()));
  return {};
}

}  // namespace

std::string ps_run_script_from_env(std::optional<std::string_view> path) {
  return fmt::format("& ([scriptblock]::Create([IO.File]::ReadAllText({}, [Text.Encoding]::UTF8)))",
                     path ? powershell_quote(*path) : std::string("$env:LUMO_TERM_FILE"));
}

std::string keep_window_shell_sh(bool interactive) {
  return std::string(R"(__lumo_shell=${SHELL:-}
case $__lumo_shell in
  '' | nologin | false | true | */nologin | */false | */true) __lumo_shell=sh ;;
  */*) { [ -f "$__lumo_shell" ] && [ -x "$__lumo_shell" ]; } || __lumo_shell=sh ;;
  *) command -v "$__lumo_shell" >/dev/null 2>&1 || __lumo_shell=sh ;;
esac
exec "$__lumo_shell")") +
         (interactive ? " -i" : "");
}

std::string console_window_arguments(std::string_view powershell, std::string_view encoded) {
  return fmt::format("/d /c start \"Lumo\" \"{}\" -NoLogo -NoExit -ExecutionPolicy Bypass -EncodedCommand {}",
                     powershell, encoded);
}

std::string powershell_window_arguments(std::string_view powershell, std::string_view inner, bool keep_open) {
  return fmt::format("/d /c start \"Lumo\" {}\"{}\" -NoLogo{} -ExecutionPolicy Bypass -Command \"{}\"",
                     keep_open ? "" : "/MIN ", powershell, keep_open ? " -NoExit" : "", inner);
}

Result<ProcCommand> terminal_command(const std::vector<std::string>& argv, const ProgramContext& context) {
  struct Terminal {
    std::string name;
    const char* run_flag;
  };
  static const Terminal kKnown[] = {{"x-terminal-emulator", "-e"},
                                    {"gnome-terminal", "--"},
                                    {"konsole", "-e"},
                                    {"xfce4-terminal", "-x"},
                                    {"xterm", "-e"}};
  std::vector<Terminal> choices;
  if (auto chosen = context.env.get_non_blank("TERMINAL")) {
    // A terminal named by $TERMINAL that Lumo knows takes its own flag: gnome-terminal's and
    // xfce4-terminal's "-e" take one word, so "-e sh -c ..." would fail on "-c".
    const std::string file_name = std::filesystem::path(*chosen).filename().string();
    const auto known = std::ranges::find(kKnown, file_name, &Terminal::name);
    choices.push_back({*chosen, known == std::end(kKnown) ? "-e" : known->run_flag});
  }
  for (const Terminal& known : kKnown)
    choices.push_back(known);
  for (const Terminal& terminal : choices) {
    ProcCommand command = proc_command(terminal.name, context);
    if (command.setup_error()) continue;
    command.arg(terminal.run_flag).args(std::span<const std::string>(argv));
    return command;
  }
  return Error("no terminal emulator was found (set TERMINAL or install one): no window opened",
               base::ErrorKind::NotFound);
}

Result<void> open_terminal_window(const std::vector<std::string>& argv, const EnvPairs& environment,
                                  const ProgramContext& context, base::Clock& clock) {
  ProcCommand terminal = TRY(terminal_command(argv, context));
  // "env -i" leaves the terminal nothing but the given variables; a program path holding "="
  // would read as one more of them.
  if (terminal.program().find('=') != std::string::npos)
    return Error(fmt::format("the terminal's path {} holds \"=\": no window opened", terminal.program()),
                 base::ErrorKind::InvalidData);
  ProcCommand command = proc_command("env", context);
  command.arg("-i");
  for (const auto& [name, value] : environment)
    command.arg(name + "=" + value);
  command.arg(terminal.program()).args(std::span<const std::string>(terminal.arguments()));
  return start_terminal(std::move(command), clock);
}

Result<void> open_console_window(std::string_view script, const ProgramContext& context, base::Clock& clock) {
  std::string_view trimmed = base::trim(script);
  if (trimmed.empty()) return Error("nothing to run: no window opened", base::ErrorKind::InvalidData);
  // The shell that follows keeps the window open, as PowerShell's -NoExit does.
  std::string body = std::string(trimmed) + "\n" + keep_window_shell_sh(false);
  ProcCommand command = TRY(terminal_command({"sh", "-c", body}, context));
  return start_terminal(std::move(command), clock);
}

Result<void> open_powershell_window(const std::filesystem::path& script_file, bool keep_open,
                                    const ProgramContext& context, base::Clock& clock) {
  if (!is_file(script_file))
    return Error(fmt::format("{} isn't there: no window opened", script_file.string()),
                 base::ErrorKind::NotFound);
  std::string body =
      keep_open ? "sh \"$LUMO_TERM_FILE\"\n" + keep_window_shell_sh(false) : "exec sh \"$LUMO_TERM_FILE\"";
  ProcCommand command = TRY(terminal_command({"sh", "-c", body}, context));
  command.env("LUMO_TERM_FILE", script_file.string());
  return start_terminal(std::move(command), clock);
}

void git_bash_missing_notice(base::Logger& logger) {
  static std::once_flag once;
  std::call_once(once, [&] {
    logger.line(
        "[lumo] Git Bash isn't installed (Git for Windows): shell scripts run in cmd.exe, which may not "
        "understand them");
  });
}

ProcCommand shell_command(std::string_view command_line, const ProgramContext& context) {
  if (auto bash = find_git_bash(context)) {
    ProcCommand command = build_hidden_command(script_file_command(*bash, context));
    command.args({"-c", command_line});
    return command;
  }
  if (context.style() == PathStyle::Windows) {
    git_bash_missing_notice(*context.log);
    ProcCommand command = proc_command("cmd", context);
    command.arg("/C").raw_arg(command_line);
    return command;
  }
  ProcCommand command = proc_command("sh", context);
  command.args({"-c", command_line});
  return command;
}

}  // namespace lumo::platform
