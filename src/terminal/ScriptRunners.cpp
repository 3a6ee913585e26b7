/*
 * Turns the text of a run command into a process command, and looks after the temporary batch
 * files that Command Prompt needs for it. run_script_file_command first asks script_kind whether
 * the text names an existing script; the user's other text goes to script_text_command, which
 * picks the form for the shell. ScriptFiles creates the batch files, lists this process's live
 * ones under a mutex, and deletes them one by one or in a sweep that spares files still in use.
 */
#include "terminal/ScriptRunners.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/ConsoleWindow.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/OwnFiles.h"
#include "platform/PathText.h"
#include "platform/ProcessHandle.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace lumo::terminal {

namespace {

constexpr std::string_view kRunnerFolder = "run/scripts";

// Sets UTF-8 without a byte order mark for both directions; the try covers a process that has no
// console. The LUMO_ environment variables also become global variables, so a script can write
// $LUMO_NAME as it would in a POSIX shell.
constexpr std::string_view kPowerShellPrologue =
    "$__u = [System.Text.UTF8Encoding]::new($false); try { [Console]::InputEncoding = $__u; "
    "[Console]::OutputEncoding = $__u } catch {}; $OutputEncoding = $__u; Remove-Variable __u; "
    "Get-ChildItem env:LUMO_* -ErrorAction SilentlyContinue | ForEach-Object { Set-Variable -Name $_.Name "
    "-Value $_.Value -Scope Global }";
// Must come straight after the text, since $? speaks of the last statement alone. Success gives 0
// even if an earlier program left a nonzero $LASTEXITCODE; a failed cmdlet with no such code gives
// 1.
constexpr std::string_view kPowerShellTrailer =
    "if ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }";

// Goes by the ending alone, in any case: "Build.PS1" is PowerShell, and a name without a known
// ending is no script.
std::optional<ScriptKind> kind_of_ending(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  if (lower.ends_with(".sh")) return ScriptKind::Shell;
  if (lower.ends_with(".ps1")) return ScriptKind::PowerShell;
  if (lower.ends_with(".cmd") || lower.ends_with(".bat")) return ScriptKind::Batch;
  return std::nullopt;
}

// Strips each end by itself, so quotes need not match or pair up; text made of quotes alone
// becomes empty.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"'))
    text.remove_suffix(1);
  return text;
}

// The owner's pid in a runner file's name: the digits after the prefix up to the next "-".
std::optional<std::uint32_t> runner_owner(std::string_view name) {
  // Relies on the name having passed is_script_file_name, as substr throws when the start lies
  // past the end. After the prefix, "1234-<uuid>" gives 1234.
  std::string_view rest = name.substr(kScriptFilePrefix.size());
  rest = rest.substr(0, rest.find('-'));
  auto number = base::parse_unsigned_decimal(rest);
  if (!number || *number > 0xFFFF'FFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

bool runner_owner_alive(std::string_view name) {
  auto owner = runner_owner(name);
  // Bounds the number before the cast, so it can't turn into a negative pid; 0 names no single
  // process.
  if (!owner || *owner == 0 || *owner > 0x7FFF'FFFFu) return false;
  const auto pid = static_cast<platform::Pid>(*owner);
  // Files of this very process are judged by the live list instead. One that bears our pid but
  // isn't listed may be left from an earlier process with the same pid.
  if (pid == platform::current_pid()) return false;
  auto process = platform::ProcessHandle::open(pid);
  return process && process->running();
}

}  // namespace

// Tells a script's file name from command text. With folder /w, "scripts/dev.sh" becomes
// /w/scripts/dev.sh if that file exists; "dev.sh --fast" has no script ending and stays text.
std::optional<ScriptFile> script_kind(std::string_view text, const std::filesystem::path& folder) {
  std::string_view trimmed = base::trim(text);
  // Trimmed first, so a newline at the end doesn't make a single line look like several.
  if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos) return std::nullopt;
  std::string_view name = strip_quotes(trimmed);
  if (name.empty()) return std::nullopt;
  auto kind = kind_of_ending(name);
  if (!kind) return std::nullopt;
  std::filesystem::path path(name);
  if (path.is_relative()) path = folder / path;
  if (!platform::is_file(path)) return std::nullopt;
  return ScriptFile{*kind, std::move(path)};
}

// The text is called as a subroutine, so an "exit /b" in it comes back to the wrapper, which keeps
// the code. The (goto) line then leaves the batch file, so cmd can delete it without looking for a
// next line in it. The code was already expanded when that line was parsed. A plain "exit" in the
// text ends cmd before this, and the file is left for forget_script_file.
std::string cmd_script_text(std::string_view text) {
  std::string out =
      "@echo off\r\n"
      "chcp 65001>nul\r\n"
      "call :__lumo_script\r\n"
      "set __lumo_code=%errorlevel%\r\n"
      "(goto) 2>nul & del \"%~f0\" & exit /b %__lumo_code%\r\n"
      ":__lumo_script\r\n";
  const std::vector<std::string_view> lines = base::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined with CRLF because cmd can miss a label in a file with bare line feeds.
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  out += "\r\n";
  return out;
}

std::string powershell_command_text(std::string_view text) {
  // Separate lines keep a comment at the end of the text from swallowing the trailer.
  return fmt::format("{}\n{}\n{}", kPowerShellPrologue, text, kPowerShellTrailer);
}

bool is_script_file_name(std::string_view name) {
  // Strictly longer than prefix and suffix together, so the two can't overlap and something stands
  // between them.
  return name.size() > kScriptFilePrefix.size() + kScriptFileSuffix.size() && name.starts_with(kScriptFilePrefix) &&
         name.ends_with(kScriptFileSuffix);
}

ScriptFiles::ScriptFiles(const platform::DataFolder& data) : m_data(data) {}

std::optional<std::filesystem::path> ScriptFiles::runner_folder() const {
  auto root = m_data.root();
  if (!root) return std::nullopt;
  std::filesystem::path folder = *root / kRunnerFolder;
  // Every folder on the way must be the user's own: a runner file is a script Lumo runs.
  for (const std::filesystem::path& own : {*root, *root / "run", folder}) {
    if (auto checked = platform::ensure_own_folder(own); !checked) {
      m_data.log().line(fmt::format("[lumo] run scripts: {}", checked.error().message()));
      return std::nullopt;
    }
  }
  return folder;
}

std::optional<std::filesystem::path> ScriptFiles::make_runner_file(std::string_view text) {
  // Having no usable folder gives none; a failed write further down is logged and the path is
  // still returned.
  auto folder = runner_folder();
  if (!folder) return std::nullopt;
  std::filesystem::path path =
      *folder / fmt::format("{}{}-{}{}", kScriptFilePrefix, platform::current_pid(), base::new_uuid_v4(), kScriptFileSuffix);
  {
    // Listed before the file is created, so there is no moment when it is on disk but missing from
    // the list.
    std::lock_guard guard(m_mutex);
    m_live.push_back(path.string());
  }
  // A lambda, so that TRY leaves just the writing and the error can be logged below. The close is
  // checked too, as a write error may show up only there.
  auto written = [&]() -> Result<void> {
    platform::File file = TRY(platform::create_exclusive(path, platform::WriteAccess::Private));
    TRY(file.write_all(cmd_script_text(text), path.string()));
    return file.close(path.string());
  }();
  if (!written) m_data.log().line(fmt::format("[lumo] couldn't write the cmd script ({})", written.error().message()));
  return path;
}

void ScriptFiles::forget_script_file(const std::filesystem::path& path) {
  {
    // The path leaves the live list first, whether or not the checks below let the file be
    // deleted.
    std::lock_guard guard(m_mutex);
    std::erase(m_live, path.string());
  }
  if (!is_script_file_name(path.filename().string())) return;
  auto folder = m_data.root();
  // Only a file of Lumo's own folder: the path may come from a record file.
  if (!folder || path.parent_path() != *folder / kRunnerFolder) return;
  std::error_code ignored;  // it may have deleted itself already
  std::filesystem::remove(path, ignored);
}

// A file goes only if it has a runner's name, is in neither list and its owner process isn't
// running. Paths are compared as text, so keep must hold them as make_runner_file spelled them.
std::vector<std::filesystem::path> ScriptFiles::sweep_stale_script_files(const std::vector<std::string>& keep) const {
  const std::vector<std::string> live = live_script_files();
  std::vector<std::filesystem::path> deleted;
  auto folder = runner_folder();
  if (!folder) return deleted;
  std::error_code error;
  std::filesystem::directory_iterator entries(*folder, error);
  if (error) return deleted;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::filesystem::path path = it->path();
    const std::string name = path.filename().string();
    if (!is_script_file_name(name)) continue;
    const std::string text = path.string();
    if (std::ranges::find(live, text) != live.end() || std::ranges::find(keep, text) != keep.end()) continue;
    // Another Lumo that is running may still need its file, and this process's live list doesn't
    // know of it.
    if (runner_owner_alive(name)) continue;
    std::error_code removed;
    // Reports just the files really deleted; one that can't be removed stays for a later sweep.
    if (std::filesystem::remove(path, removed) && !removed) deleted.push_back(path);
  }
  return deleted;
}

std::vector<std::string> ScriptFiles::live_script_files() const {
  // Returns a copy, so the sweep does its file work without holding the mutex.
  std::lock_guard guard(m_mutex);
  return m_live;
}

ScriptRun script_text_command(ScriptFiles& files, const platform::ProgramContext& programs, const Shell& shell,
                              std::string_view text) {
  if (is_powershell(shell.kind)) {
    platform::ProcCommand command = platform::proc_command(shell.program, programs);
    // The whole script is one argument, so no file is needed and none is returned for deletion.
    command.args({"-NoLogo", "-NonInteractive", "-Command"}).arg(powershell_command_text(text));
    return {std::move(command), std::nullopt};
  }
  if (shell.kind == ShellKind::CommandPrompt && programs.style() == platform::PathStyle::Windows) {
    platform::ProcCommand command = platform::proc_command(shell.program, programs);
    // Batch text goes through a file, whose path travels in an environment variable and not on the
    // command line. The path is returned too, so the caller can delete the file when the run ends.
    auto file = files.make_runner_file(text);
    command.raw_arg(kCmdFileArguments);
    if (file) command.env(kCmdFileVariable, file->string());
    return {std::move(command), file};
  }
  // Bash, or the POSIX shell in Command Prompt's place: the text as the shell's command.
  platform::ProcCommand command = platform::proc_command(shell.program, programs);
  command.args({"-c", text});
  return {std::move(command), std::nullopt};
}

Result<ScriptRun> run_script_file_command(ScriptFiles& files, const ShellSources& shells, std::string_view text,
                                          const std::filesystem::path& folder, platform::ScriptOwner owner) {
  auto file = script_kind(text, folder);
  // Only the user's own text that names no file takes the shell chosen by script_shell_for; a
  // named file, and any project text, goes through platform::script_command.
  if (owner == platform::ScriptOwner::Mine && !file)
    return script_text_command(files, shells.programs, script_shell_for(shells), text);
  // A named file reaches the interpreter as its full path, quotes stripped.
  const std::string script = file ? file->path.string() : std::string(text);
  platform::ProcCommand command = TRY(platform::script_command(script, folder, owner, shells.programs));
  // No runner file was made on this path, so a caller must not take the script for one it may
  // delete.
  return ScriptRun{std::move(command), std::nullopt};
}

}  // namespace lumo::terminal
