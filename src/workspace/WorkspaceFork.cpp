#include "workspace/WorkspaceFork.h"

#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/FilePreviews.h"
#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorktreeAdd.h"

#include <optional>

namespace lumo::workspace {

namespace fs = std::filesystem;

std::set<std::string> modified_paths_of(const GitRunner& git, const fs::path& folder) {
  auto status = git_status_entries(git, folder);
  if (!status) return {};
  return {status->worktree_modified.begin(), status->worktree_modified.end()};
}

Result<ForkedWorkspace> create_fork_workspace(const ForkContext& context, const platform::ProjectDir& project,
                                              std::string_view checkpoint, const records::Workspace& source) {
  const std::string_view project_folder = project.folder();
  const SnapshotContext& snap = context.snapshot;
  const GitRunner& git = snap.git;
  auto top = repo_toplevel(git, fs::path(project_folder));
  if (!top) return Error("not a git repository");
  if (!is_checkpoint_id(checkpoint)) return Error("not a checkpoint");
  const std::string parent =
      TRY(git.run_git(*top, GitArgs{"rev-parse", "--verify"}.revision(std::string(checkpoint) + "^")));
  // Only a snapshot holds a workspace's files exactly: a plain commit is no checkpoint.
  if (!snap.snapshots.read_snapshot_scope(*top, checkpoint))
    return Error(std::string(checkpoint) + " isn't a snapshot Lumo took");

  const std::string prefix = TRY(workspace_branch_prefix(git, snap.data, *top));
  // Held until the worktree's folder takes the name.
  std::optional<platform::FileLock> names = TRY(hold_new_workspace_names(snap.data));
  const std::string name = pick_workspace_name(git, project, *top, prefix);
  auto root = worktrees_root(snap.data, *top);
  if (!root) return Error("no workspaces dir");
  const fs::path folder = *root / name;
  const std::string branch = prefix + name;
  auto added = add_worktree_as_git_leaves_it(
      git, *top, folder, GitArgs{"worktree", "add", "-b", branch, folder.string()}.revision(parent), branch);
  names.reset();
  TRY(std::move(added));

  std::set<std::string> eol_edits;
  if (auto listed = snap.snapshots.read_snapshot_commit(*top, checkpoint))
    eol_edits.insert(listed->begin(), listed->end());
  else
    eol_edits = modified_paths_of(git, source.directory);
  const auto take_back = [&] {
    // Best effort: the next prune catches what this one leaves.
    (void)git.run_git(*top, GitArgs{"worktree", "remove", "--force"}.revision(folder.string()));
    // Best effort: the branch may be gone already.
    (void)git.run_git(*top, GitArgs{"branch", "-D"}.revision(branch));
    // Tidying only: the next prune catches what this one leaves.
    (void)git.run_git(*top, {"worktree", "prune"});
  };
  auto notes = context.put_back.put_back_files(folder, checkpoint, eol_edits, /*exact=*/false);
  if (!notes) {
    take_back();
    return notes.error().with_context("Fork couldn't finish");
  }
  // A folder that can't be made fails the write that follows.
  (void)platform::create_dirs(folder / ".context");

  records::Workspace workspace;
  workspace.id = base::new_uuid_v4();
  workspace.folder = std::string(project_folder);
  workspace.name = name;
  workspace.directory = folder.string();
  workspace.branch = branch;
  workspace.branch_prefix = prefix;
  if (source.implicit) {
    workspace.base_branch = default_branch(git, *top);
    auto base = git.run_git(*top, GitArgs{"merge-base"}.revision(workspace.base_branch).revision(parent));
    if (base && !base->empty()) workspace.base_commit = *base;
  } else {
    workspace.base_branch = source.base_branch;
    workspace.base_commit = source.base_commit ? source.base_commit : workspace_merge_base(git, source);
  }
  workspace.state = "active";
  workspace.created = snap.data.clock().now_unix_ms();
  workspace.updated = snap.data.clock().now_unix_ms();
  // A worktree no record names would be one the forked chat believes it works in while its turns
  // run in the project folder.
  if (auto saved = store::save_workspace_checked(project, workspace); !saved) {
    take_back();
    return saved.error().with_context("Fork couldn't finish");
  }
  return ForkedWorkspace{std::move(workspace), std::move(*notes)};
}

}  // namespace lumo::workspace
