// Scripts that belong to a workspace (the project's and the user's set-up script, the project's
// archive script) run in the workspace's folder and learn where they are from a fixed set of
// environment variables, never from text pasted into the script: a folder or branch name that
// holds shell syntax stays a value.
#pragma once

#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ScriptCommand.h"
#include "platform/StreamedRun.h"
#include "workspace/SetupContext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// Where a workspace script runs and what it is told.
struct ScriptTarget {
  std::string folder;          // the workspace's folder: the working folder
  std::string top;             // the top folder of the project's repository
  std::string name;            // the workspace's name
  std::string default_branch;  // the branch the workspace was made from
  std::string sid;             // the chat; empty when no chat is involved
};

// LUMO_WORKSPACE_PATH, LUMO_ROOT_PATH, LUMO_WORKSPACE_NAME, LUMO_DEFAULT_BRANCH, LUMO_SESSION_ID,
// and LUMO_PORT (decimal) only when the workspace has a port block; in that order.
platform::EnvPairs workspace_script_env(const ScriptTarget& target, std::optional<std::uint16_t> port);

// The first port of the block of the workspace whose folder is `folder`, looked for among the
// workspace records of the recent projects; none when no record has it or it has no block.
std::optional<std::uint16_t> workspace_port(const platform::DataFolder& data, std::string_view folder);

// The command that runs the script in the workspace's folder with the workspace variables; the
// error is script_command's.
Result<platform::ProcCommand> build_workspace_script_command(const SetupContext& context,
                                                             std::string_view script,
                                                             const ScriptTarget& target,
                                                             platform::ScriptOwner owner,
                                                             const platform::ProgramContext& programs);

// Runs the project's script (archive, or set-up of a directly made workspace) to its end. Nothing
// is reported to the caller, which goes on whatever happens; failures are logged:
// "[lumo] workspace script: <error>" when it can't be built or started, "[lumo] workspace script
// failed (exit code: <n>): <its standard error, trimmed>" when it fails. The time limit and the
// end at the script's exit of run_streamed apply; unless `limits` names other quit jobs, the
// script's group is listed with the git runner's local commands, so that the quit ends it.
void run_workspace_script(const SetupContext& context, std::string_view script, const ScriptTarget& target,
                          const platform::ProgramContext& programs,
                          const platform::StreamedRunOptions& limits);

// The command that starts Claude Code. On Windows it is told where Git Bash is
// (CLAUDE_CODE_GIT_BASH_PATH) unless the user set that; elsewhere Claude Code uses the system's
// shell and the command is the program's own.
platform::ProcCommand claude_code_command(std::string_view program, const platform::ProgramContext& programs);

}  // namespace lumo::workspace
