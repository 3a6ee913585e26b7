// Program resolution: a program name as code or settings write it ("git", "claude", "npx", a
// full path) becomes the command that starts the right file the right way. It never fails: a
// name that can't be resolved gives a command that carries the reason and never starts.
//
// On Windows a found file is started by its kind: ".cmd" and ".bat" through npm's shims when
// they are recognised (else as batch files), ".ps1" through Windows PowerShell, a "#!" script
// through Node or Git Bash. On Linux the file itself is started; the system reads "#!" lines.
#pragma once

#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"

#include <filesystem>
#include <string_view>

namespace lumo::platform {

// The command for a program name. "git" (any case, also "git.exe") is the git of
// `find_git_exe` when there is one. A failed resolution gives the program "<not found>" followed
// by the name and the reason as its setup error.
CommandSpec resolve_program(std::string_view name, const ProgramContext& context);
// How a found file is started.
CommandSpec script_file_command(const std::filesystem::path& file, const ProgramContext& context);
// `resolve_program`, then `build_hidden_command`.
ProcCommand proc_command(std::string_view name, const ProgramContext& context);

}  // namespace lumo::platform
