/*
 * Archives a workspace in an order that keeps its files before anything is deleted: the snapshot
 * commit is put under a ref, the record is saved as archived, and only then does git remove the
 * worktree. A removal git refuses puts the earlier record back; a folder git only partly cleared
 * goes to finish_archived_folder, which may hand it to retry_folder_removal on a FolderRemovals
 * thread. That thread can outlive the archive call, so the saved record's state is what tells it
 * whether the folder may still be deleted.
 */
#include "workspace/WorkspaceArchive.h"

#include "base/Ids.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/ChatNote.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceRemovalsUnderWay.h"
#include "workspace/detail/KeepSnapshot.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

// {"sid": <the newest chat of the workspace>}, or {"sid": null} when it has none.
nlohmann::ordered_json workspace_chat_target(const platform::DataFolder& data,
                                             std::string_view project_folder, std::string_view id) {
  // The first match wins, so the answer is the newest chat only because list_sessions is relied on
  // to put newer chats first.
  for (const auto& chat : store::list_sessions(data, project_folder))
    if (chat.workspace_id == id) return {{"sid", chat.id}};
  return {{"sid", nullptr}};
}

}  // namespace

std::string archive_ref_for(std::string_view name) {
  return std::string(kArchiveRefPrefix) + std::string(name);
}

// Only checks, so it can be asked ahead of time; archive_workspace asks it again because the
// record may have changed in between.
Result<records::Workspace> workspace_to_archive(const GitRunner& git, const platform::DataFolder& data,
                                                std::string_view project_folder, std::string_view id) {
  records::Workspace workspace = TRY(find_workspace(git, data, project_folder, id));
  if (workspace.implicit) return Error("the root workspace can't be archived");
  if (workspace.state == "archived") return Error(workspace.name + " is already archived");
  // Its worktree is still being made: the making would bring it back active, or leave a worktree
  // and branch that no workspace names.
  if (workspace.state == "creating") return Error(being_made_refusal(workspace));
  return workspace;
}

Result<records::Workspace> archive_workspace(const RemovalContext& context, std::string_view project_folder,
                                             std::string_view id) {
  const SnapshotContext& snap = context.snapshot;
  const GitRunner& git = snap.git;
  std::optional<records::Workspace> workspace = TRY(workspace_to_archive(git, snap.data, project_folder, id));
  auto top = repo_toplevel(git, fs::path(project_folder));
  if (!top) return Error("not a git repository");

  const fs::path folder = workspace->directory;
  // Without a worktree there is nothing for git to snapshot. A folder with files is refused, since
  // no copy of them would exist; a missing or empty one is marked archived with its archive_ref
  // left as it was.
  if (!git.is_git_work_tree(folder)) {
    if (platform::exists_following_links(folder) && folder_holds_files(folder))
      return Error(
          workspace->directory +
          " isn't a git worktree any more, but it still holds files: move them out, then try again.");
    workspace->state = "archived";
    workspace->updated = snap.data.clock().now_unix_ms();
    store::save_workspace(snap.data, *workspace);
    return *workspace;
  }

  // The script comes before the snapshot, so whatever it changes in the folder is part of the
  // archived commit.
  run_archive_script(context, *top, *workspace);
  TRY(context.restores.settle_interrupted_restore(folder, project_folder));
  TRY(check_restore_leftovers(snap, folder));
  // The name becomes part of a ref.
  if (!base::is_valid_chat_id(workspace->name))
    return Error("the workspace's name \"" + workspace->name + "\" can't name its archive");
  const std::string ref = archive_ref_for(workspace->name);
  // A failure here returns with the worktree and the saved record still in place. The two texts
  // are the ends of refusals, one for files that can't be copied exactly and one for names that
  // can't be written back.
  const std::string commit =
      TRY(detail::keep_exact_snapshot(snap, *top, folder, "lumo archive " + workspace->name, ref,
                                      " can't be archived: Lumo can't keep exact copies of them, and "
                                      "archiving removes this folder. Move them "
                                      "out, then try again.",
                                      " can't be archived: Restore won't write files of such names back, and "
                                      "archiving removes this folder. Rename them or move them out, then try "
                                      "again."));

  // The record as it was, for putting back if git keeps the worktree. Saving the archived state
  // before the removal means that a program ending in between leaves a record that already names
  // its snapshot.
  records::Workspace saved = *workspace;
  workspace->archive_ref = ref;
  workspace->state = "archived";
  workspace->updated = snap.data.clock().now_unix_ms();
  store::save_workspace(snap.data, *workspace);

  // Git refuses to remove a worktree with modified or untracked files unless forced; the snapshot
  // already holds them.
  auto removed = git.run_git(*top, GitArgs{"worktree", "remove", "--force"}.revision(folder.string()));
  // Tidying only: the next prune catches what this one leaves.
  (void)git.run_git(*top, {"worktree", "prune"});
  // What is left on disk decides, not git's result: git can report an error after it unregistered
  // the worktree, and that still counts as archived. The snapshot's ref stays even when the record
  // is put back.
  if (worktree_registered(git, *top, folder) || has_git_entry(folder)) {
    saved.updated = snap.data.clock().now_unix_ms();
    store::save_workspace(snap.data, saved);
    const std::string why = removed ? std::string("it is still registered") : removed.error().message();
    return Error(workspace->name + " wasn't archived: git didn't remove its worktree (" + why +
                 "). It is still active, and its files are as they were (a snapshot of them is in " +
                 commit.substr(0, 10) + ", " + ref +
                 "). If it's locked, run git worktree unlock there, then try again.");
  }
  // An error with the worktree already unregistered means that part of the folder may remain.
  // Nothing that happens to it changes the result.
  if (!removed) finish_archived_folder(context, project_folder, *workspace, removed.error().message());
  return *workspace;
}

Result<records::Workspace> WorkspaceArchive::archive_workspace(std::string_view project_folder,
                                                               std::string_view id) {
  // The claim is held until this method returns, so it covers the script, the snapshot and the
  // removal, but not a background retry started on the way.
  WorkspaceRemovalTurn turn = TRY(claim_workspace_removal(m_context.snapshot.data.log(), project_folder, id,
                                                          WorkspaceRemovalKind::Archive));
  // The qualified name picks the free function; without it this method would be found instead.
  return workspace::archive_workspace(m_context, project_folder, id);
}

FolderRemovals::~FolderRemovals() {
  {
    // Set under the mutex so that a thread in pause can't check the flag, miss the signal and then
    // sleep on. The lock is released before the join because a waking thread needs it to leave
    // pause.
    std::lock_guard guard(m_mutex);
    m_ending = true;
  }
  m_ending_signal.notify_all();
  m_threads.join_all();
}

bool FolderRemovals::start(std::function<void()> body) {
  return m_threads.start("archive-retry", std::move(body), m_log);
}

bool FolderRemovals::pause(std::chrono::nanoseconds interval) {
  // The end is fixed once, so an early wake doesn't lengthen the wait: woken 200 ms into a 500 ms
  // pause, it waits the remaining 300 ms.
  const base::MonoTime until = m_clock.mono_now() + interval;
  std::unique_lock lock(m_mutex);
  while (!m_ending && m_clock.mono_now() < until) m_clock.wait_until(m_ending_signal, lock, until);
  return !m_ending;
}

void finish_archived_folder(const RemovalContext& context, std::string_view project_folder,
                            const records::Workspace& archived, std::string_view error) {
  const SnapshotContext& snap = context.snapshot;
  snap.data.log().line("[lumo] archive " + archived.name + ": git couldn't remove the whole folder (" +
                       std::string(error) + "); the archive is recorded");
  const fs::path folder = archived.directory;
  if (!platform::exists_following_links(folder)) return;
  if (remove_dir_tree(folder)) return;
  // Asked after the removal attempt, so it judges only what that attempt left.
  if (!folder_holds_files(folder)) {
    // Only empty folders are left, held by another process: try again for a while.
    FolderRemovals* removals = context.background;
    // The thread may run after this call has returned, so it gets its own context, path and
    // strings instead of views. The raw `removals` pointer holds because its destructor joins the
    // thread.
    const SnapshotContext copy = snap;
    if (!removals || !removals->start([copy, folder, project = std::string(project_folder), id = archived.id,
                                       removals] {
          retry_folder_removal(copy, folder, project, id, kFolderRetryAttempts, kFolderRetryInterval, removals);
        }))
      snap.data.log().line("[lumo] " + folder.string() + " is still held: the empty folder stays");
    return;
  }
  post_chat_note(
      snap.data, workspace_chat_target(snap.data, project_folder, archived.id), project_folder,
      "Archived " + archived.name +
          ": its files are kept in the snapshot, and Restore brings them back. Some were still in use, so "
          "they stay in " +
          archived.directory + " for now.");
}

void retry_folder_removal(const SnapshotContext& context, const fs::path& folder,
                          const std::string& project_folder, const std::string& id, std::size_t attempts,
                          std::chrono::nanoseconds interval, FolderRemovals* removals) {
  // Counts removal attempts. With the default 120 attempts at 500 ms, the folder is retried for
  // about a minute.
  std::size_t made = 0;
  while (made < attempts) {
    if (!removals)
      context.data.clock().sleep_for(interval);
    else if (!removals->pause(interval))
      return;
    if (!platform::exists_following_links(folder)) return;
    // Read again after each wait: a workspace restored meanwhile is no longer archived, and
    // removing its folder then would delete live files.
    auto record = load_workspace(context.git, context.data, project_folder, id);
    if (!record || record->state != "archived") return;
    ++made;
    if (remove_dir_tree(folder)) return;
  }
  context.data.log().line("[lumo] " + folder.string() + " is still held: the empty folder stays");
}

}  // namespace lumo::workspace
