// How a workspace's run script becomes a hidden process command: a script text runs in the
// user's script shell (or the plain command runner for the team's scripts), a line naming a
// script file runs that file with its interpreter. Command Prompt reads its script from a
// temporary runner file; Lumo keeps the list of the runner files it made and sweeps away those
// left behind by runs that ended badly.
//
// Runner files live only in Lumo's own folder "<home>/.lumo/run/scripts" (the user's alone,
// checked before use), each created new, never over an existing name or through a link. Here a
// script text runs through bash (sh without it) and no runner file is needed; the file texts for
// Command Prompt and PowerShell are still made exactly, for systems that have them.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "platform/ScriptCommand.h"
#include "terminal/ShellChoice.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::terminal {

enum class ScriptKind {
  Shell,       // ".sh"
  PowerShell,  // ".ps1"
  Batch,       // ".cmd", ".bat"
};

struct ScriptFile {
  ScriptKind kind = ScriptKind::Shell;
  std::filesystem::path path;
  bool operator==(const ScriptFile&) const = default;
};

// The script file a one-line script text names: trimmed, stripped of quotes at both ends, ending
// in a known extension (any letter case), relative paths taken from `folder`, and an existing
// file (not a folder). Anything else (several lines, no such file) is a script text: nullopt.
std::optional<ScriptFile> script_kind(std::string_view text, const std::filesystem::path& folder);

// The text of a Command Prompt runner file: six lines that run the script as a subroutine, keep
// its exit code, delete the file and exit with the code; then the script's lines, every line
// ended by CR LF (LF and CR LF texts give the same file, one final line break is dropped).
std::string cmd_script_text(std::string_view text);
// The one argument of PowerShell's -Command: the UTF-8 prologue, the script, the exit-code
// trailer, joined by line feeds.
std::string powershell_command_text(std::string_view text);
// Command Prompt's arguments for a runner file, appended to its command line as they are; the
// file's path reaches it only through the variable kCmdFileVariable.
inline constexpr std::string_view kCmdFileArguments = R"(/d /v:off /s /c "chcp 65001>nul & "%LUMO_CMD_FILE%"")";
inline constexpr std::string_view kCmdFileVariable = "LUMO_CMD_FILE";

// The name of a runner file: "lumo-script-<owner pid>-<uuid>.cmd".
inline constexpr std::string_view kScriptFilePrefix = "lumo-script-";
inline constexpr std::string_view kScriptFileSuffix = ".cmd";
bool is_script_file_name(std::string_view name);

// A script's command and the runner file it runs, when it has one.
struct ScriptRun {
  platform::ProcCommand command;
  std::optional<std::filesystem::path> script_file;
};

// The runner files this process made and has not forgotten, and the folder they live in.
class ScriptFiles {
 public:
  explicit ScriptFiles(const platform::DataFolder& data);
  ScriptFiles(const ScriptFiles&) = delete;
  ScriptFiles& operator=(const ScriptFiles&) = delete;

  // "<home>/.lumo/run/scripts", made when missing; nullopt without a home folder, or when the
  // folder can't be made or is not the user's own real folder.
  std::optional<std::filesystem::path> runner_folder() const;
  // Lists a new runner file holding cmd_script_text(text) and writes it. Its path is given even
  // when the write failed (logged as "[lumo] couldn't write the cmd script (<error>)"): the
  // command then fails in Command Prompt. nullopt only without a runner folder.
  std::optional<std::filesystem::path> make_runner_file(std::string_view text);
  // Unlists the path; a runner file in the runner folder is deleted too (it may have deleted
  // itself already). Any other path is never deleted.
  void forget_script_file(const std::filesystem::path& path);
  // Deletes the runner files in the runner folder whose owner process has ended (or can't be
  // read from the name), unless this process still lists them or `keep` names them. The deleted
  // paths, in listing order.
  std::vector<std::filesystem::path> sweep_stale_script_files(const std::vector<std::string>& keep) const;
  std::vector<std::string> live_script_files() const;

 private:
  const platform::DataFolder& m_data;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_live;
};

// The command that runs a script text in `shell`, whatever the text holds.
ScriptRun script_text_command(ScriptFiles& files, const platform::ProgramContext& programs, const Shell& shell,
                              std::string_view text);

// The command of a run script: the user's own script text (ScriptOwner::Mine) in the script
// shell; a script file, or the team's script text, as platform::script_command runs it (whose
// errors it gives).
Result<ScriptRun> run_script_file_command(ScriptFiles& files, const ShellSources& shells, std::string_view text,
                                          const std::filesystem::path& folder, platform::ScriptOwner owner);

}  // namespace lumo::terminal
