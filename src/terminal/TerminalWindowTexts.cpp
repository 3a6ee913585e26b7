/*
 * Builds, as strings and argument lists, what a terminal window is given; nothing here starts a
 * program or touches a file. Each frame script runs the command script as a child, records its
 * exit code in "done" and then waits for "reply", so these file names are a contract with the code
 * that watches the folder. Environment variables pass a name filter first and a quoting step
 * second, because names go into the script text bare. The PowerShell side filters by prefix and
 * secret-looking words, the sh side by a fixed list.
 */
#include "terminal/TerminalWindowTexts.h"

#include "base/Text.h"
#include "harness/updates/UpdateRun.h"
#include "platform/CommandLineText.h"
#include "platform/ConsoleWindow.h"

#include <algorithm>
#include <array>

namespace lumo::terminal {

namespace {

// Names are written unquoted into script lines, so a space, "=" or ";" in one would change the
// line's meaning. The ranges are spelled out to keep the answer independent of the locale.
bool is_window_env_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Bytes outside a to z pass unchanged, so multi-byte UTF-8 text stays intact.
std::string upper_ascii_name(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The frame's lines after its first, joined with line feeds.
constexpr std::array<std::string_view, 23> kFrameTail = {
    "try { [IO.File]::WriteAllText((Join-Path $__lumo_dir 'pid'), \"$PID\") } catch {}",
    "$__lumo_code = 1",
    "try {",
    "$__lumo_ps = (Get-Process -Id $PID).Path",
    "$env:LUMO_TERM_FILE = Join-Path $__lumo_dir 'command.ps1'",
    "& $__lumo_ps -NoLogo -ExecutionPolicy Bypass -Command '& "
    "([scriptblock]::Create([IO.File]::ReadAllText($env:LUMO_TERM_FILE, [Text.Encoding]::UTF8)))'",
    "if ($null -ne $LASTEXITCODE) { $__lumo_code = $LASTEXITCODE }",
    "} catch {",
    "Write-Host $_ -ForegroundColor Red",
    "} finally {",
    "try { [IO.File]::WriteAllText((Join-Path $__lumo_dir 'done.tmp'), \"$__lumo_code\"); Move-Item -LiteralPath "
    "(Join-Path $__lumo_dir 'done.tmp') -Destination (Join-Path $__lumo_dir 'done') -Force } catch {}",
    "Write-Host ''",
    "Write-Host 'Lumo: the command has finished. Lumo is checking again...' -ForegroundColor Cyan",
    "$__lumo_reply = Join-Path $__lumo_dir 'reply'",
    "$__lumo_end = (Get-Date).AddSeconds(45)",
    "while (-not (Test-Path -LiteralPath $__lumo_reply) -and (Get-Date) -lt $__lumo_end) { Start-Sleep "
    "-Milliseconds 250 }",
    "$env:Path = (@($env:Path -split ';') + @([Environment]::GetEnvironmentVariable('Path', 'Machine') -split "
    "';') + @([Environment]::GetEnvironmentVariable('Path', 'User') -split ';') | Where-Object { $_ } | "
    "ForEach-Object { [Environment]::ExpandEnvironmentVariables($_) } | Select-Object -Unique) -join ';'",
    "if (Test-Path -LiteralPath $__lumo_reply) { Get-Content -LiteralPath $__lumo_reply -Encoding UTF8 | "
    "ForEach-Object { Write-Host $_ -ForegroundColor Cyan } }",
    "else { Write-Host 'Lumo: Settings > Agents shows the result when Lumo has checked.' -ForegroundColor Cyan }",
    "Write-Host 'Nothing to type here: you can close this window.' -ForegroundColor Cyan",
    "Remove-Item -LiteralPath $__lumo_dir -Recurse -Force -ErrorAction SilentlyContinue",
    "Remove-Variable __lumo_* -ErrorAction SilentlyContinue",
    "}",
};

// The LUMO_ variables Lumo sets for its children that are no secret.
constexpr std::array<std::string_view, 9> kWindowEnvNames = {
    "PATH",          "CLAUDE_CODE_GIT_BASH_PATH", "LUMO_WORKSPACE_PATH", "LUMO_ROOT_PATH", "LUMO_WORKSPACE_NAME",
    "LUMO_DEFAULT_BRANCH", "LUMO_SESSION_ID",     "LUMO_PORT",           "LUMO_DIR",
};

}  // namespace

bool env_name_looks_secret(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kSecretWords = {
      "TOKEN", "SECRET", "PASSWORD", "PASSWD", "PASSPHRASE", "CREDENTIAL", "KEY", "AUTH", "COOKIE", "PRIVATE"};
  // The words match anywhere in the name, which errs towards withholding: "lumo_api_key" is caught
  // by KEY, and so is "LUMO_KEYBOARD".
  std::string upper = upper_ascii_name(name);
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

std::string window_env_lines(const EnvList& env) {
  std::string lines;
  for (const auto& [name, value] : env) {
    if (!base::is_valid_utf8(name) || !base::is_valid_utf8(value) || !is_window_env_name(name)) continue;
    // Windows ignores the case of variable names, so "Path" has to pass as PATH. Only the
    // comparison uses the upper-cased copy; the line written keeps the name's own spelling.
    std::string upper = upper_ascii_name(name);
    if (upper != "PATH" && upper != "CLAUDE_CODE_GIT_BASH_PATH" && !upper.starts_with("LUMO_")) continue;
    // The window is the user's to keep open: a secret would stay in its PowerShell.
    if (env_name_looks_secret(name)) continue;
    lines += "$env:" + name + " = " + platform::powershell_quote(value) + "\n";
  }
  return lines;
}

std::string window_start_text(const EnvList& env) {
  return window_env_lines(env) + std::string(harness::kPowershellUtf8Prologue) + "\n";
}

// The trailer must directly follow the command, since $? tells only of the last statement. A
// program ending with 3 makes $? false and gives exit 3; a failing cmdlet with no program run
// before it leaves $LASTEXITCODE unset and gives exit 1.
std::string command_script_ps1(std::string_view command) {
  return std::string(harness::kPowershellUtf8Prologue) + "\n" + std::string(command) +
         "\nif ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }";
}

std::string frame_script_ps1(const EnvList& env, std::string_view folder) {
  std::string text = window_start_text(env);
  // This assignment comes before the tail because the tail's lines build their paths from
  // $__lumo_dir.
  text += "$__lumo_dir = " + platform::powershell_quote(base::to_valid_utf8(folder));
  for (std::string_view line : kFrameTail) {
    text += "\n";
    text += line;
  }
  return text;
}

std::vector<std::string> windows_terminal_args(std::string_view start_folder, std::string_view shell,
                                               const std::vector<std::string>& shell_args) {
  // The options must come before the shell: Windows Terminal takes what follows the program's name
  // as that program's own arguments.
  std::vector<std::string> args = {"-w", "new", "new-tab", "--title", "Lumo", "-d", std::string(start_folder),
                                   std::string(shell)};
  args.insert(args.end(), shell_args.begin(), shell_args.end());
  return args;
}

// Encoding spares the command any quoting but makes it longer: 9,000 ASCII characters become
// 18,000 bytes of UTF-16 and 24,000 Base64 characters. That is why callers check the finished list
// with fits_windows_terminal.
std::string plain_window_encoded_command(const EnvList& env, std::string_view command) {
  return platform::powershell_encoded_command(window_env_lines(env) + std::string(harness::kPowershellUtf8Prologue) +
                                              "\n" + std::string(command));
}

bool fits_windows_terminal(const std::vector<std::string>& args) {
  std::size_t total = 0;
  for (const std::string& arg : args)
    total += arg.size() + 3;
  return total < kPlainWindowArgsLimit;
}

bool window_env_admits(std::string_view name) {
  return std::find(kWindowEnvNames.begin(), kWindowEnvNames.end(), name) != kWindowEnvNames.end();
}

std::string window_env_file(const EnvList& env) {
  std::string text;
  for (const auto& [name, value] : env) {
    // An entry that fails a test is left out and the rest still go through. A shell variable can't
    // hold a NUL, so such a value could not arrive whole.
    if (!window_env_admits(name) || !is_window_env_name(name) || value.find('\0') != std::string::npos) continue;
    text += "export " + name + "=" + platform::sh_quote(value) + "\n";
  }
  return text;
}

std::string command_script_sh(std::string_view command) {
  return std::string(command) + "\n";
}

// The trap runs ":" rather than being empty, because a child inherits an ignored signal but gets a
// caught one back at its default, so Ctrl-C still ends command.sh. The code goes to "done.tmp" and
// is renamed, so a reader of "done" never sees it half written. The wait is 180 rounds of 0.25 s,
// 45 s in all. tr drops control characters except tab and line feed, so a reply can't send escape
// sequences, and the test after read keeps a last line without a line feed.
std::string frame_script_sh(std::string_view folder) {
  // Ctrl-C stops the command, not the frame: the frame still records the command's status. A
  // closed window hangs both up, and no "done" is written.
  return "__lumo_dir=" + platform::sh_quote(folder) + "\n" +
         R"(__lumo_say() { printf '\033[36m%s\033[0m\n' "$1"; }
if [ -f "$__lumo_dir/env" ]; then . "$__lumo_dir/env"; fi
rm -f "$__lumo_dir/env"
printf '%s' "$$" > "$__lumo_dir/pid"
trap ':' INT
sh "$__lumo_dir/command.sh"
__lumo_code=$?
trap - INT
printf '%s' "$__lumo_code" > "$__lumo_dir/done.tmp" && mv -f "$__lumo_dir/done.tmp" "$__lumo_dir/done"
echo
__lumo_say 'Lumo: the command has finished. Lumo is checking again...'
__lumo_n=0
while [ ! -f "$__lumo_dir/reply" ] && [ "$__lumo_n" -lt 180 ]; do sleep 0.25; __lumo_n=$((__lumo_n + 1)); done
if [ -f "$__lumo_dir/path" ]; then PATH=$(cat "$__lumo_dir/path"); export PATH; fi
if [ -f "$__lumo_dir/reply" ]; then
  tr -d '\000-\010\013-\037\177' < "$__lumo_dir/reply" | while IFS= read -r __lumo_line || [ -n "$__lumo_line" ]; do __lumo_say "$__lumo_line"; done
else
  __lumo_say 'Lumo: Settings > Agents shows the result when Lumo has checked.'
fi
__lumo_say 'Nothing to type here: you can close this window.'
rm -rf "$__lumo_dir"
unset __lumo_dir __lumo_code __lumo_n __lumo_line
)" + platform::keep_window_shell_sh(true) +
         "\n";
}

}  // namespace lumo::terminal
