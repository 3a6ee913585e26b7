/*
 * Takes a workspace away by first copying what git would drop into refs of its own and only then
 * running the destructive commands. Control runs from the checks through the archive script, the
 * snapshot and the worktree's removal to the branch, the archive ref and, last, the record. A
 * failure up to the worktree's removal ends the deletion with an error; after that point failing
 * git calls no longer stop it. The folder routines further down work on the disk alone, and they
 * delete nothing but empty folders.
 */
#include "workspace/WorkspaceRemoval.h"

#include "base/Ids.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "platform/PathText.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupConsent.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceScripts.h"
#include "workspace/detail/KeepSnapshot.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

// Where the project's archive script comes from, as the question and the log name it.
constexpr std::string_view kArchiveScriptSource = ".lumo/settings.toml";

// Whether the entry is a real folder: not a link to one.
bool is_real_folder(const fs::directory_entry& entry) {
  // symlink_status looks at the entry itself, so a link to a folder answers false. An entry whose
  // status can't be read also answers false, which makes remove_empty_subfolders leave it alone.
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  return !ec && fs::is_directory(status);
}

// The commit `revision` names; none when it names none.
std::optional<std::string> commit_of(const GitRunner& git, const fs::path& top, const std::string& revision) {
  // The "^{commit}" suffix follows an annotated tag down to its commit and makes rev-parse fail
  // for a blob or a tree. With -q a missing ref fails without a message.
  auto id = git.run_git(top, GitArgs{"rev-parse", "--verify", "-q"}.revision(revision + "^{commit}"));
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

}  // namespace

// The name depends on the id alone, so delete_workspace can build it again to drop the ref when
// the worktree's removal fails.
std::string removed_files_ref(std::string_view id) {
  return std::string(kRemovedRefPrefix) + std::string(id) + "/files";
}

std::string removed_branch_ref(std::string_view id) {
  return std::string(kRemovedRefPrefix) + std::string(id) + "/branch";
}

// Gives no result: a refused or failing script leaves its trace in the log and the removal goes
// on.
void run_archive_script(const RemovalContext& context, const fs::path& top,
                        const records::Workspace& workspace) {
  const SetupContext setup{context.snapshot.data, context.snapshot.git};
  // The project folder's settings, never the worktree's: a branch from someone else's pull
  // request must not choose what runs on this machine.
  const WorkspaceSettingsRead read = read_project_settings(setup, top);
  // Refers into `read`, which therefore has to stay alive until the script has run.
  const std::optional<std::string>& script = read.settings.scripts.archive;
  // A script of nothing but spaces or newlines counts as none, so the user isn't asked about it.
  if (!script || base::trim(*script).empty()) return;
  const ProjectSetupScript asked{*script, std::string(kArchiveScriptSource), false};
  ProjectScriptAsk ask{workspace.folder, std::nullopt, workspace.name,
                       asked.label,      {},           ProjectScriptKind::Archive};
  if (const ScriptGate gate = gate_project_script(setup, context.app, std::move(ask), asked);
      gate != ScriptGate::Run) {
    setup.log().line(
        fmt::format("[lumo] workspace {}: the project's archive script ({}) didn't run: it wasn't allowed",
                    workspace.name, asked.label));
    return;
  }
  // The empty last field is the sid: LUMO_SESSION_ID is still set, but to an empty value.
  const ScriptTarget target{workspace.directory, top.string(), workspace.name, workspace.base_branch, ""};
  const platform::ProgramContext programs =
      context.scripts.programs ? context.scripts.programs->program_context()
                               : platform::ProgramContext::native(nullptr, setup.clock(), setup.log());
  run_workspace_script(setup, *script, target, programs, context.scripts.script);
}

// Only reads and decides, so a caller can ask it early; delete_workspace asks again itself,
// because the record may have changed in between.
Result<records::Workspace> workspace_to_delete(const GitRunner& git, const platform::DataFolder& data,
                                               std::string_view project_folder, std::string_view id) {
  records::Workspace workspace = TRY(find_workspace(git, data, project_folder, id));
  if (workspace.implicit) return Error("the project folder itself can't be deleted");
  // Its worktree is still being made, and would be left behind with its branch.
  if (workspace.state == "creating") return Error(being_made_refusal(workspace));
  return workspace;
}

// The order of the steps is what protects the files: each early return sits before or at the
// worktree's removal, while the branch, the archive ref and the record are still untouched.
Result<records::Workspace> delete_workspace(const RemovalContext& context, std::string_view project_folder,
                                            std::string_view id) {
  const SnapshotContext& snap = context.snapshot;
  const GitRunner& git = snap.git;
  std::optional<records::Workspace> workspace = TRY(workspace_to_delete(git, snap.data, project_folder, id));

  // The refs written so far, named in the closing log line; when it stays empty nothing is logged
  // there.
  std::vector<std::string> kept;
  if (auto top = repo_toplevel(git, fs::path(project_folder))) {
    const fs::path folder = workspace->directory;
    bool files_kept = false;
    // A folder that is already gone, as an archived workspace's can be, skips straight to the
    // prune.
    if (platform::exists_following_links(folder)) {
      // Settling comes before the leftovers check, so the check sees the git folder as settling
      // left it.
      TRY(context.restores.settle_interrupted_restore(folder, project_folder));
      TRY(check_restore_leftovers(snap, folder));
      // Runs before the snapshot, so what the script writes into the folder or deletes from it is
      // already reflected in the files that are kept.
      run_archive_script(context, *top, *workspace);
      // The folder's last files go into a snapshot under a ref before --force may drop them.
      if (git.is_git_work_tree(folder)) {
        const std::string ref = removed_files_ref(workspace->id);
        // A failure here returns before git has removed anything; going on would let --force drop
        // files that no ref holds.
        TRY(detail::keep_exact_snapshot(snap, *top, folder, "lumo removed " + workspace->name, ref,
                                        " can't be deleted safely: Lumo can't keep exact copies of them, and "
                                        "deleting removes this folder. Move them out, then try again."));
        kept.push_back(ref);
        files_kept = true;
      }
      // Without --force git refuses a worktree with modified or untracked files. The command runs
      // in the project's top folder, since the workspace's own folder is the one going away.
      auto removed = git.run_git(*top, GitArgs{"worktree", "remove", "--force"}.revision(folder.string()));
      if (!removed) {
        // Nothing was removed: the refs stay as they were too.
        if (files_kept)
          // Best effort: the ref may be gone already.
          (void)git.run_git(*top, GitArgs{"update-ref", "-d"}.revision(removed_files_ref(workspace->id)));
        return removed.error();
      }
    }

    // Tidying only: the next prune catches what this one leaves.
    (void)git.run_git(*top, {"worktree", "prune"});
    const std::string& branch = workspace->branch;
    // With branch "feature" and base "main" the branch goes; with "main" for both it stays,
    // because the base wasn't made for this workspace. This waits until after the removal and the
    // prune, as git refuses to delete a branch that a registered worktree has checked out.
    if (!branch.empty() && branch != workspace->base_branch) {
      // Its last commit stays under a ref of its own, so an unmerged branch can come back.
      bool keep_ok = true;
      // If the ref can't be written, the branch is left standing, so its commits stay reachable,
      // and the deletion still carries on.
      if (auto tip = commit_of(git, *top, "refs/heads/" + branch)) {
        const std::string ref = removed_branch_ref(workspace->id);
        keep_ok = git.run_git(*top, GitArgs{"update-ref"}.revision(ref).revision(*tip)).has_value();
        if (keep_ok) kept.push_back(ref);
      }
      // Best effort: the branch may be gone already.
      if (keep_ok) (void)git.run_git(*top, GitArgs{"branch", "-D"}.revision(branch));
    }
    if (workspace->archive_ref) {
      // An archived workspace's files live only in its archive snapshot: keep that too.
      bool keep_ok = true;
      // When files_kept is set, the removed files ref already holds a snapshot of the folder as it
      // just was. The archive would go under the same name and overwrite it, so it is copied only
      // when there was no such snapshot.
      if (auto archived = commit_of(git, *top, *workspace->archive_ref); archived && !files_kept) {
        const std::string ref = removed_files_ref(workspace->id);
        // As with the branch, a failed copy leaves the archive ref in place as the holder of the
        // files.
        keep_ok = git.run_git(*top, GitArgs{"update-ref"}.revision(ref).revision(*archived)).has_value();
        if (keep_ok) kept.push_back(ref);
      }
      // Best effort: the ref may be gone already.
      if (keep_ok) (void)git.run_git(*top, GitArgs{"update-ref", "-d"}.revision(*workspace->archive_ref));
    }
  }

  // The record goes last: had an earlier step returned an error, the workspace would still be
  // listed and the deletion could be tried again.
  store::remove_workspace_record(snap.data, project_folder, workspace->id);
  if (!kept.empty()) {
    std::string line = "[lumo] deleted workspace " + workspace->name + ": git keeps its last state in";
    for (const auto& ref : kept)
      line += " " + ref;
    snap.data.log().line(line);
  }
  return *workspace;
}

// A folder named "lumo-kept-3" is collected, a plain file of that name is not. When listing breaks
// off midway, what was found until then is returned.
std::vector<fs::path> collect_restore_leftovers(const fs::path& git_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(git_dir, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    if (!it->is_directory(status_ec) || status_ec) continue;
    const std::string name = base::to_valid_utf8(it->path().filename().string());
    if (name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-")) found.push_back(it->path());
  }
  return found;
}

// Names only the first leftover; once that is moved out, the next attempt names the following one.
Result<void> check_restore_leftovers(const SnapshotContext& context, const fs::path& folder) {
  auto location = context.snapshots.locate_git_repo(folder);
  if (!location) return {};
  const auto leftovers = collect_restore_leftovers(location->git_dir);
  if (leftovers.empty()) return {};
  return Error(
      "This workspace can't be removed yet: " + leftovers.front().string() +
      " holds files an interrupted restore kept. Move out what you need, delete that folder, then try "
      "again.");
}

// Stops at the first thing that isn't a real folder: "a/b" with an empty b gives false,
// "a/b/x.txt" gives true. Once listing has begun, an error counts as a file, so doubt keeps the
// folder. One that can't be opened gives false, but remove_dir_tree still can't lose its contents,
// because fs::remove refuses a folder that isn't empty.
bool folder_holds_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) return true;
    // The status is the link's own, so a link lands here and the recursion never leaves the tree.
    if (!fs::is_directory(status)) return true;
    if (folder_holds_files(it->path())) return true;
  }
  return false;
}

void remove_empty_subfolders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Collected first and removed after the walk, so that the iterator isn't reading a folder while
  // its entries disappear.
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_real_folder(*it)) subfolders.push_back(it->path());
  }
  for (const auto& sub : subfolders) {
    // The inner folders have to go first: for "a/b/c", c is removed, then b, which is empty by
    // then, then a.
    remove_empty_subfolders(sub);
    std::error_code remove_ec;
    fs::remove(sub, remove_ec);  // only ever removes an empty folder
  }
}

bool remove_dir_tree(const fs::path& folder) {
  if (folder_holds_files(folder)) return false;
  remove_empty_subfolders(folder);
  std::error_code ec;
  std::error_code status_ec;
  // If the path itself is a link, it is not removed.
  if (fs::is_directory(fs::symlink_status(folder, status_ec))) fs::remove(folder, ec);
  // Asks the disk instead of `ec`, so a folder that something else removed meanwhile also counts
  // as gone.
  return !platform::exists_following_links(folder);
}

std::string normalize_worktree_path(std::string_view path, platform::PathStyle style) {
  std::string text(base::trim(path));
  // Has to come before the trailing separators are cut, since the loop below looks only for "/".
  if (style == platform::PathStyle::Windows) {
    for (char& c : text)
      if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return style == platform::PathStyle::Windows ? base::to_lower(text) : text;
}

std::string normalize_worktree_path(std::string_view path) {
  return normalize_worktree_path(path, platform::native_path_style());
}

// Without an answer from git it says true, so a caller doesn't take a worktree for unregistered on
// a guess.
bool worktree_registered(const GitRunner& git, const fs::path& repo, const fs::path& path) {
  auto listing = git.run_git_exact(repo, {"worktree", "list", "--porcelain"});
  if (!listing) return true;
  const std::string wanted = normalize_worktree_path(path.string());
  for (std::string_view line : base::split_lines(*listing)) {
    // Each entry of the listing opens with a "worktree <path>" line; the other lines give its
    // commit and branch. The 9 below is the length of "worktree " with its space.
    if (!line.starts_with("worktree ")) continue;
    if (normalize_worktree_path(line.substr(9)) == wanted) return true;
  }
  return false;
}

}  // namespace lumo::workspace
