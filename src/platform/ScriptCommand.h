// How a workspace's set-up or archive script runs: the script text is either the path of a
// script file, run by the interpreter its ending names, or a command line, run by the shell.
//
// Here a ".sh" file runs with bash and a command line with bash (sh when there is no bash).
// Windows' script files (".ps1", ".cmd", ".bat") have no interpreter on Linux: naming one is an
// error that says so, rather than running it through a shell that would misread it.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

// Whose script it is: the project's (committed settings or script files) or the user's own
// choice. On Windows the user's own command lines run in PowerShell; here both run in the shell.
enum class ScriptOwner { Project, Mine };

// The command that runs `script` in `folder` (the working folder is the caller's to set). The
// script names a file when, trimmed, it ends in ".sh", ".ps1", ".cmd" or ".bat" (any letter case)
// and names an existing file, relative paths taken from `folder`; the file is passed as one
// argument, never as shell text. Errors: "this setup is a shell script (.sh), which needs bash:
// install bash", and "this setup is a Windows script (<ending>), which doesn't run on Linux: add a
// .lumo/setup.sh for Linux".
Result<ProcCommand> script_command(std::string_view script, const std::filesystem::path& folder,
                                   ScriptOwner owner, const ProgramContext& context);

// The hint for output that shows PowerShell's execution policy refusing a script: a line holding
// "FullyQualifiedErrorId : UnauthorizedAccess", "running scripts is disabled on this system" or
// "is not digitally signed".
std::optional<std::string> explain_execution_policy_error(std::span<const std::string> lines);

}  // namespace lumo::platform
