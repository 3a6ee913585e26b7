/*
 * Settles the workspace records still marked "creating" by comparing each with git's worktree list
 * and the disk. The list is read once, before anything changes, and serves every record of the
 * call. A record whose worktree proves complete is made active; otherwise the worktree, its branch
 * where no commit would be lost, and the record are removed, and its chats are moved to the root
 * workspace. Records in other states are left alone.
 */
#include "workspace/WorkspaceReconcile.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/RootWorkspace.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRemoval.h"
#include "workspace/WorktreeAdd.h"
#include "workspace/detail/WorktreeList.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace lumo::workspace {

namespace {

namespace fs = std::filesystem;
using detail::ListedWorktree;
using detail::listed_worktrees;

bool is_commit_id(std::string_view text) {
  // Git writes a full commit id as 40 hex digits with SHA-1 and 64 with SHA-256.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (base::hex_digit_value(c) < 0) return false;
  return true;
}

// Both sides are normalised, since git and the record may spell the same folder differently. The
// result points into `list`, so the list must outlive it unchanged.
const ListedWorktree* find_listed(const std::vector<ListedWorktree>& list, const std::string& directory) {
  const std::string wanted = normalize_worktree_path(directory);
  for (const ListedWorktree& entry : list)
    if (normalize_worktree_path(entry.path) == wanted) return &entry;
  return nullptr;
}

// Whether deleting the branch loses no commit: its tip is also reachable from another ref.
bool branch_tip_kept_elsewhere(const GitRunner& git, const fs::path& top, const std::string& ref) {
  // `ref` must be a full name such as "refs/heads/x", because it is compared with the full names
  // git prints. A branch still at the tip of main is also held by "refs/heads/main", giving true;
  // one with a commit of its own is held by itself alone, giving false. Any git failure gives
  // false too, which keeps the branch.
  auto tip = git.run_git(top, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(ref + "^{commit}"));
  if (!tip || tip->empty() || !is_commit_id(*tip)) return false;
  auto holders = git.run_git(top, GitArgs{"for-each-ref", "--format=%(refname)"}.add("--contains=" + *tip));
  if (!holders) return false;
  for (std::string_view holder : base::split_lines(*holders))
    if (!holder.empty() && holder != ref) return true;
  return false;
}

void finish(const SetupContext& context, records::Workspace workspace, const ListedWorktree& entry) {
  // The commit git really checked out replaces the recorded one; without a head in the listing the
  // recorded one stays.
  if (!entry.head.empty()) workspace.base_commit = entry.head;
  workspace.state = "active";
  workspace.updated = context.data.clock().now_unix_ms();
  // Best effort, as when the worktree is first made: the folder is of no consequence.
  (void)platform::create_dirs(fs::path(workspace.directory) / ".context");
  store::save_workspace(context.data, workspace);
  context.log().line(fmt::format("[lumo] workspace {}: its making was cut short after git had made it; kept",
                                 workspace.name));
}

// The order matters: git refuses to delete a branch that a worktree has checked out, so the
// worktree and git's notes of it go before the branch. `top` is null when the project has no
// repository; then only the record and the chats are dealt with.
void remove_half_made(const SetupContext& context, const fs::path* top, const records::Workspace& workspace,
                      const std::vector<ListedWorktree>& listed) {
  const GitRunner& git = context.git;
  if (top) {
    if (const ListedWorktree* entry = find_listed(listed, workspace.directory)) {
      // A worktree git was still checking out is locked ("initializing"): unlocked first, then
      // removed whatever it holds (nothing of the user's: no turn ran in it).
      (void)git.run_git(*top, GitArgs{"worktree", "unlock"}.path(entry->path));
      // Git asks for "--force" twice to remove a locked worktree, so this doesn't depend on the
      // unlock having worked.
      if (auto removed = git.run_git(*top, GitArgs{"worktree", "remove", "--force", "--force"}.path(entry->path));
          !removed)
        context.log().line(fmt::format("[lumo] workspace {}: the half-made worktree couldn't be removed ({})",
                                       workspace.name, removed.error().message()));
    }
    // Git's notes of a worktree whose folder is gone.
    (void)git.run_git(*top, {"worktree", "prune"});
    const std::string ref = "refs/heads/" + workspace.branch;
    if (!workspace.branch.empty() && revision_resolves(git, *top, ref)) {
      // `listed` dates from before the removal and can still hold this workspace's own entry, so
      // that folder is left out when looking for another worktree on the branch.
      bool checked_out = false;
      for (const ListedWorktree& entry : listed)
        if (entry.branch == ref && normalize_worktree_path(entry.path) != normalize_worktree_path(workspace.directory))
          checked_out = true;
      if (checked_out || !branch_tip_kept_elsewhere(git, *top, ref)) {
        context.log().line(fmt::format("[lumo] workspace {}: branch {} is kept: it holds work of its own",
                                       workspace.name, workspace.branch));
      } else if (auto deleted = git.run_git(*top, GitArgs{"branch", "-D"}.revision(workspace.branch)); !deleted) {
        context.log().line(fmt::format("[lumo] workspace {}: branch {} couldn't be deleted ({})", workspace.name,
                                       workspace.branch, deleted.error().message()));
      }
    }
  }
  store::remove_workspace_record(context.data, workspace.folder, workspace.id);
  // Its chats work in the project folder, as after a creation that failed.
  std::optional<records::Workspace> root;
  // The root workspace is fetched at the first chat that needs it, and not at all when no chat
  // points at this record.
  for (const records::Session& chat : store::list_sessions(context.data, workspace.folder)) {
    if (chat.workspace_id != workspace.id) continue;
    if (!root) root = ensure_root_workspace(git, context.data, workspace.folder);
    // A chat deleted meanwhile has nothing to update.
    (void)store::update_session(context.data, workspace.folder, chat.id, [&](records::Session& moved) {
      moved.workspace_id = root->id;
      return store::Save::Yes;
    });
  }
  context.log().line(
      fmt::format("[lumo] workspace {}: its making was cut short; the half-made worktree is removed", workspace.name));
}

}  // namespace

ReconcileCount reconcile_reserved_workspaces(const SetupContext& context, std::string_view project_folder) {
  ReconcileCount count;
  std::vector<records::Workspace> unfinished;
  for (records::Workspace& workspace : store::list_workspaces(context.data, project_folder))
    if (workspace.state == "creating") unfinished.push_back(std::move(workspace));
  // With nothing unfinished, no git command is run.
  if (unfinished.empty()) return count;

  const GitRunner& git = context.git;
  const std::optional<fs::path> top = repo_toplevel(git, fs::path(project_folder));
  std::vector<ListedWorktree> listed;
  if (top)
    if (auto listing = git.run_git_exact(*top, {"worktree", "list", "--porcelain"})) listed = listed_worktrees(*listing);
  for (records::Workspace& workspace : unfinished) {
    const ListedWorktree* entry = top ? find_listed(listed, workspace.directory) : nullptr;
    // Each test rules out one half-made state: a worktree git never added, one still locked during
    // checkout, one whose folder is gone, another branch in the same folder, or files not yet
    // checked out. The null test must come first, as the others read `entry`.
    const bool made = entry && !entry->locked && !entry->prunable &&
                      entry->branch == "refs/heads/" + workspace.branch &&
                      platform::path_exists(fs::path(workspace.directory)) &&
                      worktree_checked_out(fs::path(workspace.directory));
    if (made) {
      finish(context, std::move(workspace), *entry);
      ++count.finished;
    } else {
      remove_half_made(context, top ? &*top : nullptr, workspace, listed);
      ++count.removed;
    }
  }
  return count;
}

}  // namespace lumo::workspace
