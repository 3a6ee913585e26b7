/*
 * Builds and runs the commands that belong to a workspace. A ScriptTarget becomes environment
 * variables, joined by the port found in the stored records, and the finished command runs to its
 * end with its error output collected for the log. Failures stop at run_workspace_script, which
 * returns nothing, while build_workspace_script_command hands its error to the caller.
 */
#include "workspace/WorkspaceScripts.h"

#include "base/DateTime.h"
#include "base/Text.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramResolution.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace lumo::workspace {

// Folder paths may hold bytes that aren't valid UTF-8, so they are converted first.
platform::EnvPairs workspace_script_env(const ScriptTarget& target, std::optional<std::uint16_t> port) {
  platform::EnvPairs env{{"LUMO_WORKSPACE_PATH", base::to_valid_utf8(target.folder)},
                         {"LUMO_ROOT_PATH", base::to_valid_utf8(target.top)},
                         {"LUMO_WORKSPACE_NAME", target.name},
                         {"LUMO_DEFAULT_BRANCH", target.default_branch},
                         {"LUMO_SESSION_ID", target.sid}};
  if (port) env.emplace_back("LUMO_PORT", std::to_string(*port));
  return env;
}

// The path must match the record's directory exactly, as no normalizing is done here.
std::optional<std::uint16_t> workspace_port(const platform::DataFolder& data, std::string_view folder) {
  std::vector<std::string> seen;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data))) {
    // A folder listed twice among the recent projects has its records read only once.
    if (std::find(seen.begin(), seen.end(), project.folder) != seen.end()) continue;
    seen.push_back(project.folder);
    // The first match ends the search, even when its record has no port block.
    for (const records::Workspace& workspace : store::list_workspaces(data, project.folder))
      if (workspace.directory == folder) return workspace.port_base;
  }
  return std::nullopt;
}

Result<platform::ProcCommand> build_workspace_script_command(const SetupContext& context,
                                                             std::string_view script,
                                                             const ScriptTarget& target,
                                                             platform::ScriptOwner owner,
                                                             const platform::ProgramContext& programs) {
  platform::ProcCommand command = TRY(platform::script_command(script, target.folder, owner, programs));
  command.set_cwd(target.folder);
  command.envs(workspace_script_env(target, workspace_port(context.data, target.folder)));
  return command;
}

void run_workspace_script(const SetupContext& context, std::string_view script, const ScriptTarget& target,
                          const platform::ProgramContext& programs,
                          const platform::StreamedRunOptions& limits) {
  auto command =
      build_workspace_script_command(context, script, target, platform::ScriptOwner::Project, programs);
  if (!command) {
    context.log().line(fmt::format("[lumo] workspace script: {}", command.error().message()));
    return;
  }
  std::string errors;
  // Standard output is dropped. Error lines are joined with newlines in between, so "a" and "b"
  // become "a\nb".
  auto collect = [&](platform::OutputStream stream, std::string line) {
    if (stream != platform::OutputStream::Err) return;
    if (!errors.empty()) errors += '\n';
    errors += line;
  };
  // A script that outlasts the quit's moment for local commands (an install that hangs) would
  // hold the quit for its whole limit: it ends with them.
  platform::StreamedRunOptions options = limits;
  // Only fills a gap: quit jobs the caller chose are kept, and `limits` itself stays unchanged.
  if (!options.quit_jobs) options.quit_jobs = context.git.local_quit_jobs();
  auto run = platform::run_streamed(*command, collect, options, context.clock(), context.log());
  if (!run) {
    context.log().line(fmt::format("[lumo] workspace script: {}", run.error().message()));
    return;
  }
  std::string how;
  // The timeout and the stop are looked at before the exit status, so the log gives the reason the
  // script ended early instead of the status that resulted.
  if (run->end == platform::StreamedEnd::TimedOut)
    how = fmt::format("stopped after {}", base::describe_duration(limits.time_limit));
  else if (run->end == platform::StreamedEnd::Stopped)
    how = "stopped";
  else if (run->status && !run->status->success())
    how = run->status->describe();
  // Nothing to tell: the script ended by itself and no failing status was reported.
  if (how.empty()) return;
  context.log().line(fmt::format("[lumo] workspace script failed ({}): {}", how, base::trim(errors)));
}

platform::ProcCommand claude_code_command(std::string_view program,
                                          const platform::ProgramContext& programs) {
  platform::ProcCommand command = platform::proc_command(program, programs);
  if (programs.style() != platform::PathStyle::Windows) return command;
  // An empty value counts as unset. When no Git Bash is found either, the variable isn't added and
  // the command is returned without it.
  if (programs.env.get("CLAUDE_CODE_GIT_BASH_PATH").value_or("").empty())
    if (auto bash = platform::find_git_bash(programs))
      command.env("CLAUDE_CODE_GIT_BASH_PATH", bash->string());
  return command;
}

}  // namespace lumo::workspace
