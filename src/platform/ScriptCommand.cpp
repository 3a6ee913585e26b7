/*
 * Turns a set-up or archive script's text into a command ready to run, and recognises PowerShell
 * policy refusals in output lines. The text counts as a file only if its ending matches and the
 * file exists; otherwise it goes to the shell as a command line.
 */
#include "platform/ScriptCommand.h"

#include "base/Text.h"
#include "platform/ConsoleWindow.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramResolution.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

namespace lumo::platform {

namespace {

// The script file's ending, lower-cased, when the text ends in one an interpreter is known for.
std::optional<std::string> script_file_ending(std::string_view text) {
  std::string lower = base::ascii_lower(text);
  // The strict size comparison keeps a text that is nothing but an ending, such as ".sh", from
  // counting as a file name.
  for (std::string_view ending : {".sh", ".ps1", ".cmd", ".bat"})
    if (lower.size() > ending.size() && lower.ends_with(ending)) return std::string(ending);
  return std::nullopt;
}

}  // namespace

Result<ProcCommand> script_command(std::string_view script, const std::filesystem::path& folder,
                                   ScriptOwner owner, const ProgramContext& context) {
  (void)owner;  // both run in the shell here
  std::string_view trimmed = base::trim(script);
  if (auto ending = script_file_ending(trimmed)) {
    std::filesystem::path file(trimmed);
    if (file.is_relative()) file = folder / file;
    // A matching ending alone proves nothing: "echo hi > out.sh" ends in ".sh" too, but unless a
    // file of that whole name exists it falls through to the shell.
    if (is_file(file)) {
      if (*ending != ".sh")
        return Error(fmt::format("this setup is a Windows script ({}), which doesn't run on Linux: add a "
                                 ".lumo/setup.sh for Linux",
                                 *ending),
                     base::ErrorKind::NotFound);
      auto bash = find_git_bash(context);
      // Once the file is found, a lack of bash is an error and doesn't fall back to the shell
      // command below.
      if (!bash)
        return Error("this setup is a shell script (.sh), which needs bash: install bash",
                     base::ErrorKind::NotFound);
      ProcCommand command = build_hidden_command(script_file_command(*bash, context));
      command.arg(file.string());
      return command;
    }
  }
  // The shell gets the script as given; trimming served only the file test.
  return shell_command(script, context);
}

// The first line holding any of the markers decides; without one, or with no lines, the result is
// empty. The match is case-sensitive.
std::optional<std::string> explain_execution_policy_error(std::span<const std::string> lines) {
  for (const std::string& line : lines) {
    if (line.find("FullyQualifiedErrorId : UnauthorizedAccess") != std::string::npos ||
        line.find("running scripts is disabled on this system") != std::string::npos ||
        line.find("is not digitally signed") != std::string::npos)
      return std::string(
          "PowerShell's execution policy blocked this script (it runs under your own policy, as in your own "
          "PowerShell). To let your scripts run: Set-ExecutionPolicy -Scope CurrentUser RemoteSigned — or, for a "
          "script that was downloaded: Unblock-File <the script>.");
  }
  return std::nullopt;
}

}  // namespace lumo::platform
