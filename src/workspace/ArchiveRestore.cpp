#include "workspace/ArchiveRestore.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/ChatNote.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/RestoreNotes.h"
#include "workspace/RestoreSessions.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceRemoval.h"
#include "workspace/WorktreeAdd.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Adds the worktree again when the folder is none any more; what was left in the folder is moved
// aside first. The note about a moved-aside folder, when there is one.
Result<std::optional<std::string>> add_worktree_again(const RestoreContext& context, const fs::path& top,
                                                      const records::Workspace& workspace) {
  const fs::path folder = workspace.directory;
  std::optional<std::string> pending;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec)) && !remove_dir_tree(folder) && folder_holds_files(folder)) {
    const std::string name = base::to_valid_utf8(folder.filename().string());
    const fs::path aside =
        folder.parent_path() / (name + ".left-" + std::to_string(context.data.clock().now_unix_ms()));
    fs::rename(folder, aside, ec);
    if (ec)
      return Error::from_error_code(
          folder.string() +
              " still holds files from before the archive, and Lumo couldn't move them aside (" +
              ec.message() + "). Close what uses them, then try again.",
          ec);
    pending = "What was left in the folder from before the archive is kept in " + aside.string() + ".";
  }
  // Tidying only: the next prune catches what this one leaves.
  (void)context.git.run_git(top, {"worktree", "prune"});
  auto added = add_worktree_as_git_leaves_it(
      context.git, top, folder,
      GitArgs({"worktree", "add"}).revision(folder.string()).revision(workspace.branch), std::nullopt);
  if (!added)
    return added.error().with_message(added.error().message() + (pending ? " " + *pending : std::string()));
  return pending;
}

// The ref whose files come back: the record's, else the archive ref by the workspace's name when
// it exists; none when there is neither.
std::optional<std::string> archive_source(const GitRunner& git, const fs::path& top,
                                          const records::Workspace& workspace) {
  if (workspace.archive_ref) return *workspace.archive_ref;
  const std::string ref = "refs/lumo-archive/" + workspace.name;
  if (git.run_git(top, GitArgs({"rev-parse", "--verify", "-q"}).revision(ref))) return ref;
  return std::nullopt;
}

// A branch deleted while its workspace was archived is made again at the commit the archive was
// taken on (the archive snapshot's first parent is the HEAD of that moment), so that the worktree
// can be added on it; the note saying so, or none when the branch is there or can't be made.
Result<std::optional<std::string>> bring_branch_back(const GitRunner& git, const fs::path& top,
                                                     const records::Workspace& workspace,
                                                     const std::optional<std::string>& source) {
  if (!source || revision_resolves(git, top, "refs/heads/" + workspace.branch))
    return std::optional<std::string>();
  auto head =
      git.run_git(top, GitArgs({"rev-parse", "--verify", "--quiet"}).revision(*source + "^1^{commit}"));
  if (!head || head->empty()) return std::optional<std::string>();
  TRY(git.run_git(top, GitArgs({"branch"}).revision(workspace.branch).revision(*head)));
  return "The branch " + workspace.branch + " had been deleted since the archive: Lumo made it again at " +
         head->substr(0, 10) + ", where the archive was taken.";
}

// The changes still in a folder that is a worktree go into a snapshot under a held ref before the
// archive is put over them; the note on how to get them back, or none when there were none.
Result<std::optional<std::string>> hold_changes(const RestoreContext& context, const records::Workspace& workspace) {
  const fs::path folder = workspace.directory;
  const GitRunner& git = context.git;
  if (auto idle = ensure_folder_idle(context, folder, std::nullopt); !idle)
    return idle.error().with_message(restore_failure_text(idle.error().message()));
  auto status = git.run_git_exact(folder, {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=no"});
  if (!status) return status.error().with_message(restore_failure_text(status.error().message()));
  if (status->empty()) return std::optional<std::string>();

  auto snapshot = context.snapshots.snapshot_worktree(folder, "lumo restore " + workspace.name + ": what was there",
                                                      git.identity_env(), SnapshotRefresh::Yes);
  if (!snapshot) return snapshot.error().with_message(restore_failure_text(snapshot.error().message()));
  if (!snapshot->hands_off.empty()) {
    std::string paths;
    for (const auto& path : snapshot->hands_off) paths += (paths.empty() ? "" : ", ") + path;
    return Error("Restore couldn't finish: " + folder.string() +
                 " is still there with changes, and Lumo can't keep exact copies of " + paths +
                 ", so it won't put the archive over them.");
  }
  const std::string held_ref = "refs/lumo-held/restore/" + workspace.name + "/" + base::new_uuid_v4();
  if (auto kept = git.run_git(folder, GitArgs({"update-ref"}).revision(held_ref).revision(snapshot->commit)); !kept)
    return kept.error().with_message(restore_failure_text(kept.error().message()));
  const std::string shortened = snapshot->commit.substr(0, 10);
  return folder.string() + " was still there, with changes: Lumo kept them in snapshot " + shortened + " (" + held_ref +
         ") before bringing the archive back. To get a file back, run git restore --source " + shortened +
         " -- <file> there.";
}

// Each note goes to the workspace's newest chat, or the project's newest when it has none.
void post_notes(const platform::DataFolder& data, std::string_view project_folder, std::string_view id,
                const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  ordered_json target = {{"sid", nullptr}};
  for (const auto& chat : store::list_sessions(data, project_folder))
    if (chat.workspace_id == id) {
      target["sid"] = chat.id;
      break;
    }
  for (const auto& note : notes) post_chat_note(data, target, project_folder, note);
}

}  // namespace

Result<records::Workspace> restore_workspace(const RestoreContext& context, std::string_view project_folder,
                                             std::string_view id) {
  auto workspace = load_workspace(context.git, context.data, project_folder, id);
  if (!workspace) return Error("no such workspace");
  // Without git the project's folder would read as no repository.
  TRY(context.git.require_git());
  const auto top = repo_toplevel(context.git, fs::path(project_folder));
  if (!top) return Error("not a git repository");

  std::vector<std::string> notes;
  const std::optional<std::string> source =
      workspace->state == "archived" ? archive_source(context.git, *top, *workspace) : std::nullopt;
  const bool was_worktree = context.git.is_git_work_tree(workspace->directory);
  if (!was_worktree) {
    if (auto made = TRY(bring_branch_back(context.git, *top, *workspace, source)))
      notes.push_back(std::move(*made));
    auto moved = TRY(add_worktree_again(context, *top, *workspace));
    if (moved) notes.push_back(std::move(*moved));
  }

  if (workspace->state == "archived") {
    if (const std::optional<std::string>& ref = source) {
      if (was_worktree) {
        auto held = TRY(hold_changes(context, *workspace));
        if (held) notes.push_back(std::move(*held));
      }
      std::set<std::string> eol_edits;
      if (auto edits = context.snapshots.read_snapshot_commit(workspace->directory, *ref))
        eol_edits.insert(edits->begin(), edits->end());
      auto put = put_back_files(context.git, context.snapshots, workspace->directory, *ref, eol_edits, ExactIndex::Yes);
      if (!put) {
        std::vector<std::string> texts = {restore_failure_text(put.error().message())};
        texts.insert(texts.end(), notes.begin(), notes.end());
        return put.error().with_message(join_texts(texts, " "));
      }
      notes.insert(notes.end(), put->begin(), put->end());
      workspace->archive_ref = *ref;
    }
  }

  // The empty ".context" folder isn't in a snapshot: it comes back with the worktree.
  if (!was_worktree) make_context_folder(workspace->directory);
  post_notes(context.data, project_folder, workspace->id, notes);
  workspace->state = "active";
  workspace->updated = context.data.clock().now_unix_ms();
  store::save_workspace(context.data, *workspace);
  return *workspace;
}

Result<std::vector<std::string>> put_back_files(const GitRunner& git, SnapshotServices& snapshots,
                                                const fs::path& folder, std::string_view commit,
                                                const std::set<std::string>& eol_edits, ExactIndex exact) {
  auto claim = TRY(snapshots.claim_repo_restore(folder));
  if (!snapshots.read_snapshot_scope(folder, commit)) {
    TRY(git.run_git(folder, {"restore", "--source=" + std::string(commit), "--worktree", "--", "."}));
    return std::vector<std::string>();
  }

  const SnapshotRepo repo = TRY(snapshots.locate_git_repo(folder));
  const std::string commit_text = TRY(git.run_git_exact(folder, GitArgs({"cat-file", "commit"}).revision(commit)));
  // A snapshot of another folder is refused before anything is touched.
  TRY(snapshots.describe_snapshot(repo.prefix, commit_text));
  auto session =
      TRY(snapshots.restore_snapshot_at_head(folder, commit, nullptr, RemoveUntracked::No, ordered_json()));

  if (exact == ExactIndex::Yes) {
    std::set<std::string> paths(session->written().begin(), session->written().end());
    paths.insert(session->removed().begin(), session->removed().end());
    for (auto& path : session->entry_paths()) paths.insert(std::move(path));
    if (auto prepared = snapshots.prepare_snapshot_index(*session, std::vector<std::string>(paths.begin(), paths.end()));
        !prepared)
      return fail_restore(snapshots, std::move(session), prepared.error());
  }
  if (auto same = snapshots.compare_worktree_to_snapshot(*session, eol_edits); !same)
    return fail_restore(snapshots, std::move(session), same.error());

  std::vector<std::string> notes;
  if (auto inexact = snapshots.describe_inexact_files(session->inexact())) notes.push_back(add_full_stop(*inexact));
  if (auto note = finish_restore(snapshots, std::move(session))) notes.push_back(std::move(*note));
  return notes;
}

}  // namespace lumo::workspace
