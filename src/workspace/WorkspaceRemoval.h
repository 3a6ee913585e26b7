// Removing a workspace for good (its worktree, branch, archive ref and record), and the guards and
// folder routines that every operation taking a workspace folder away relies on: the refusal while
// an interrupted restore's kept files sit in the git folder, the removal of a folder that holds
// nothing but empty folders, and whether git still lists a worktree.
//
// Nothing is lost for good: before the worktree is removed with --force and the branch with
// "branch -D", the folder's last files are saved as a snapshot commit and, with the branch's last
// commit, kept under "refs/lumo-removed/<id>/", from where git brings them back.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/SetupRun.h"
#include "workspace/SnapshotContext.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

inline constexpr std::string_view kRemovedRefPrefix = "refs/lumo-removed/";

// Finishes or rolls back a restore that was cut short in a folder's repository, before the folder
// is taken away; the restore code's text when it can't.
class InterruptedRestores {
 public:
  virtual ~InterruptedRestores() = default;
  virtual Result<void> settle_interrupted_restore(const std::filesystem::path& folder,
                                                  std::string_view project_folder) = 0;
};

class FolderRemovals;
class SetupApp;

// What removing and archiving a workspace work with; all must outlive each call.
struct RemovalContext {
  SnapshotContext snapshot;
  InterruptedRestores& restores;
  // How the project's archive script runs.
  SetupRunOptions scripts;
  // Where an archived folder that only empty folders still hold is removed in the background;
  // none: it stays (with a line in the log).
  FolderRemovals* background = nullptr;
  // Who is asked before the project's archive script runs for the first time or changed, as for
  // its set-up script; none: only a script the user agreed to before runs.
  SetupApp* app = nullptr;
};

// "refs/lumo-removed/<id>/files" (the folder's last files) and ".../branch" (the branch's last
// commit).
std::string removed_files_ref(std::string_view id);
std::string removed_branch_ref(std::string_view id);

// Removes the workspace: settles an interrupted restore and refuses while restore leftovers
// remain, runs the project's archive script (from the project folder, never the worktree's), keeps
// the folder's files and the branch under the removed refs, removes the worktree, prunes, deletes
// the branch (unless it is the base branch) and the archive ref, then the record. A project outside
// any repository loses only the record. The record as it was loaded, or: "no such workspace", "the
// project folder itself can't be deleted", the settling's text, the leftovers refusal, the
// snapshot's error, the hands-off refusal, git's text; on each of these nothing was removed.
Result<records::Workspace> delete_workspace(const RemovalContext& context, std::string_view project_folder,
                                            std::string_view id);
// The workspace a removal would take, or its first refusal: "no such workspace", "the project
// folder itself can't be deleted", "<name> is still being made: try again once it's ready". Asked before
// anything of the workspace is stopped.
Result<records::Workspace> workspace_to_delete(const GitRunner& git, const platform::DataFolder& data,
                                               std::string_view project_folder, std::string_view id);

// Nothing, or "This workspace can't be removed yet: <path> holds files an interrupted restore
// kept. ..." while the folder's git folder (a linked worktree's own) holds a "lumo-restore-" or
// "lumo-kept-" folder. A folder outside any repository, or a git folder that can't be listed,
// passes.
Result<void> check_restore_leftovers(const SnapshotContext& context, const std::filesystem::path& folder);
// Those folders, in listing order.
std::vector<std::filesystem::path> collect_restore_leftovers(const std::filesystem::path& git_dir);

// Removes the folder when it holds nothing but (nested) empty folders; true when it is gone
// afterwards (also when it never was there).
bool remove_dir_tree(const std::filesystem::path& folder);
// Whether the tree under the folder holds anything but real folders (a link counts, and is never
// followed); false when it can't be listed.
bool folder_holds_files(const std::filesystem::path& folder);
// Removes the empty real subfolders of the folder, deepest first; links and files stay.
void remove_empty_subfolders(const std::filesystem::path& folder);

// Whether "worktree list --porcelain" in the repository still names the path; true when git
// can't answer.
bool worktree_registered(const GitRunner& git, const std::filesystem::path& repo,
                         const std::filesystem::path& path);
// The form two worktree paths are compared in: trimmed, without trailing separators; for Windows
// paths also with "/" for "\" and lower-cased.
std::string normalize_worktree_path(std::string_view path, platform::PathStyle style);
std::string normalize_worktree_path(std::string_view path);

// Runs the project's archive script, when its settings (of the repository's top folder `top`)
// name one that isn't blank, in the workspace's folder, and waits for it; failures are logged. The
// script came with the project, so it runs only once the user agreed to this very text (asked
// through the context's app, which waits for the answer); otherwise the log says it didn't run.
void run_archive_script(const RemovalContext& context, const std::filesystem::path& top,
                        const records::Workspace& workspace);

}  // namespace lumo::workspace
