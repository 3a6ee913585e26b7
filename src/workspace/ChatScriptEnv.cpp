/*
 * Gathers what a chat's scripts need by going from the chat to its workspace, then to the
 * repository top, base branch and port, and hands these to workspace_script_env.
 */
#include "workspace/ChatScriptEnv.h"

#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "workspace/BranchNames.h"
#include "workspace/PortBlocks.h"
#include "workspace/RootWorkspace.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceScripts.h"

#include <optional>

namespace lumo::workspace {

Result<ChatScriptEnv> chat_script_env(const GitRunner& git, const platform::DataFolder& data,
                                      std::string_view project_folder, std::string_view sid) {
  auto chat = store::load_session(data, project_folder, sid);
  if (!chat) return Error("no such chat");
  std::optional<records::Workspace> workspace;
  if (chat->workspace_id) workspace = load_workspace(git, data, project_folder, *chat->workspace_id);
  // Covers both a chat without a workspace id and an id whose record didn't load.
  if (!workspace) workspace = ensure_root_workspace(git, data, project_folder);

  const std::string top =
      repo_toplevel(git, workspace->directory).value_or(std::filesystem::path(project_folder)).string();
  std::string branch = workspace->base_branch;
  // Git is asked only when the record names no base branch.
  if (branch.empty()) branch = default_branch(git, top);
  std::optional<std::uint16_t> port;
  // A failed port assignment isn't an error: the environment is built with no port.
  if (auto block = assign_port_base(git, data, *workspace)) port = block->base;

  const ScriptTarget target{workspace->directory, top, workspace->name, branch, std::string(sid)};
  return ChatScriptEnv{workspace->directory, workspace_script_env(target, port)};
}

}  // namespace lumo::workspace
