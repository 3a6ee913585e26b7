#include "workspace/RootWorkspace.h"

#include "platform/DataFolder.h"
#include "store/WorkspaceStore.h"
#include "workspace/WorkspaceRecords.h"

#include <filesystem>
#include <string>

namespace lumo::workspace {

namespace {

// The current branch of the repository that holds `folder`; empty when there is none (git
// answers the same in any folder of its work tree, and fails outside one).
std::string current_branch(const GitRunner& git, std::string_view folder) {
  auto branch = git.run_git(std::filesystem::path(folder), {"branch", "--show-current"});
  return branch ? *branch : std::string();
}

}  // namespace

records::Workspace ensure_root_workspace(const GitRunner& git, const platform::DataFolder& data,
                                         std::string_view project_folder) {
  // The stored records as they are: the root is never repaired, so the others' git checks are
  // left to the listing that follows.
  for (records::Workspace& workspace : store::list_workspaces(data, project_folder))
    if (workspace.implicit) return std::move(workspace);

  records::Workspace root;
  root.id = kRootWorkspaceId;
  root.folder = project_folder;
  root.name = kRootWorkspaceId;
  root.directory = project_folder;
  root.branch = current_branch(git, project_folder);
  root.base_branch = root.branch;
  root.state = "active";
  root.implicit = true;
  root.created = data.clock().now_unix_ms();
  root.updated = data.clock().now_unix_ms();
  store::save_workspace(data, root);
  return root;
}

}  // namespace lumo::workspace
