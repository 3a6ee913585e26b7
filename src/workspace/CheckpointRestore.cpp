#include "workspace/CheckpointRestore.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "workspace/ChatNote.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/RestoreNotes.h"
#include "workspace/RestoreSessions.h"
#include "workspace/SnapshotServices.h"
#include "workspace/SpotlightPaths.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/detail/Beside.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A leftover "index.lock" would make git refuse the index work after the files are back: refuse
// before anything is saved or touched.
// The lock is the work tree's own (a linked worktree's in its own git folder); the repository's
// location is known while the restore holds it.
Result<void> check_no_index_lock(SnapshotServices& snapshots, const fs::path& folder) {
  const fs::path lock = TRY(snapshots.locate_git_repo(folder)).git_dir / "index.lock";
  std::error_code ec;
  if (fs::symlink_status(lock, ec).type() != fs::file_type::not_found && !ec)
    return Error(lock.string() + ": File exists. Another git process is running in this repo, or one crashed and "
                                 "left it behind");
  return {};
}

// The first checkpoint line whose `n` is the number.
const ordered_json* checkpoint_entry(const std::vector<ordered_json>& checkpoints, std::uint64_t n) {
  for (const auto& entry : checkpoints)
    if (base::unsigned_member(entry, "n") == n) return &entry;
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> files_made_after_undo(const RestoreContext& context, const fs::path& top,
                                                       const ordered_json& op,
                                                       const std::vector<std::string>& removed) {
  std::vector<std::string> gone;
  for (const auto& path : removed) {
    std::error_code ec;
    if (fs::symlink_status(top / path, ec).type() == fs::file_type::not_found || ec) gone.push_back(path);
  }
  if (gone.empty()) return gone;
  std::set<std::string> at_checkpoint;
  const auto folder = base::string_or_none(op, "folder");
  const auto sid = base::string_or_none(op, "sid");
  const auto n = base::unsigned_member(op, "n");
  if (folder && sid && n) {
    const auto checkpoints = read_checkpoints(context.data, *folder, *sid);
    if (auto commit = checkpoint_commit(checkpoints, *n)) at_checkpoint = TRY(tree_paths(context.git, top, *commit));
  }
  std::vector<std::string> made;
  for (auto& path : gone)
    if (!at_checkpoint.contains(path)) made.push_back(std::move(path));
  return made;
}

Result<std::vector<std::string>> restore_to_checkpoint(const RestoreContext& context, const fs::path& folder,
                                                       std::string_view checkpoint_commit,
                                                       std::string_view snapshot_message, std::string_view keep_ref,
                                                       ordered_json& op) {
  SnapshotServices& snapshots = context.snapshots;
  const GitRunner& git = context.git;
  auto claim = TRY(snapshots.claim_repo_restore(folder));
  const auto project = base::string_or_none(op, "folder");
  TRY(ensure_folder_idle(context, folder, project ? std::optional<std::string_view>(*project) : std::nullopt));

  // Through the kept private index: only files whose size or times changed since the last
  // snapshot (in a turn's undo, the checkpoint's) are read again, and git reads again any file
  // written too close to the index's own time to be told apart, so the tree stays exact.
  // A snapshot commit's restore reads what it needs while git writes the tree; whether the
  // checkpoint is one is read meanwhile. Nothing the user sees is saved or touched before the
  // index lock is checked.
  Result<TakenSnapshot> taken =
      snapshots.snapshot_before_restore(folder, snapshot_message, git.identity_env(), checkpoint_commit);
  const bool exact = snapshots.read_snapshot_scope(folder, checkpoint_commit);
  if (exact) TRY(check_no_index_lock(snapshots, folder));
  const TakenSnapshot held = TRY(std::move(taken));
  // The keep ref points at the snapshot of the present files once its commit is written.
  auto keep = [&]() -> Result<std::string> {
    const std::string commit = held.pending_commit ? TRY(held.pending_commit->take()) : held.commit;
    TRY(git.run_git(folder, GitArgs({"update-ref"}).revision(keep_ref).revision(commit)));
    return commit;
  };

  if (!exact) {
    op["held"] = TRY(keep());
    op["keep"] = std::string(keep_ref);
    // A plain commit: git's own restore, then the files the commit lacks go (ignored ones stay).
    const std::string source = "--source=" + std::string(checkpoint_commit);
    TRY(git.run_git(folder, {"restore", source, "--staged", "--worktree", "--", "."}));
    TRY(git.run_git(folder, {"clean", "-fd"}));
    op["notes"] = ordered_json::array();
    // Without a journal the files stay as git put them: the error says where the replaced ones are.
    if (auto cut = snapshots.cut_chat_history(op); !cut)
      return cut.error().with_message(
          fmt::format("{}; the files are back at the checkpoint, and those they replaced "
                      "are kept in commit {}",
                      cut.error().message(), op["held"].get<std::string>()));
    return std::vector<std::string>();
  }

  // The snapshot's commit and the keep ref are written while the files go back: until the plan
  // is applied, the journal's own copies of the files it replaced are what a rollback puts back.
  detail::Beside<Result<std::string>> kept("restore-keep", keep, git.logger());
  auto restored = snapshots.restore_snapshot_at_head(folder, checkpoint_commit, &held, RemoveUntracked::Yes, op);
  const Result<std::string> held_commit = kept.take();
  if (!restored) return restored.error();
  std::unique_ptr<RestoreSession> session = std::move(*restored);
  if (!held_commit) return fail_restore(snapshots, std::move(session), held_commit.error());
  op["held"] = *held_commit;
  op["keep"] = std::string(keep_ref);
  if (auto synced = sync_restored_index(snapshots, *session); !synced)
    return fail_restore(snapshots, std::move(session), synced.error());
  std::vector<std::string> submodules = session->newer_submodules();

  std::vector<std::string> made_after_undo;
  if (base::string_or_none(op, "kind") == "redo") {
    auto made = files_made_after_undo(context, session->top(), op, session->removed());
    // The journal ends exactly once: a failure here rolls the restore back like any other.
    if (!made) return fail_restore(snapshots, std::move(session), made.error());
    made_after_undo = std::move(*made);
  }
  ordered_json notes = ordered_json::array();
  if (auto note = redo_removed_note(made_after_undo, *held_commit, keep_ref)) notes.push_back(*note);
  if (auto inexact = snapshots.describe_inexact_files(session->inexact())) notes.push_back(add_full_stop(*inexact));
  if (auto note = submodule_note(submodules)) notes.push_back(*note);
  op["notes"] = std::move(notes);

  if (auto appended = snapshots.journal_append_step(*session, op); !appended)
    return fail_restore(snapshots, std::move(session), appended.error());
  // A chat that can't record the work could neither show it nor redo it: the files go back.
  if (auto cut = snapshots.cut_chat_history(op); !cut)
    return fail_restore(snapshots, std::move(session), cut.error());
  if (auto note = finish_restore(snapshots, std::move(session)))
    post_chat_note(context.data, op, std::nullopt, *note);
  return submodules;
}

Result<std::string> revert_to_checkpoint(const RestoreContext& context, std::string_view project_folder,
                                         std::string_view sid, const fs::path& workspace_folder, std::uint64_t n) {
  // The id names a ref and the chat's folder.
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
  auto claim = TRY(context.snapshots.claim_repo_restore(workspace_folder));
  if (auto idle = ensure_folder_idle(context, workspace_folder, project_folder); !idle)
    return idle.error().with_context("Revert couldn't finish");

  const auto checkpoints = read_checkpoints(context.data, project_folder, sid);
  const ordered_json* entry = checkpoint_entry(checkpoints, n);
  if (!entry) return Error("no such checkpoint");
  const auto commit = base::string_or_none(*entry, "commit");
  if (!commit) return Error("bad checkpoint");

  ordered_json op = {{"kind", "revert"},
                     {"folder", std::string(project_folder)},
                     {"sid", std::string(sid)},
                     {"n", n},
                     {"since", base::unsigned_member(*entry, "ts").value_or(0)}};
  const std::string number = std::to_string(n);
  const std::string keep_ref = "refs/lumo-revert/" + std::string(sid) + "/" + number + "-" + base::new_uuid_v4();
  const std::string message = "lumo revert " + std::string(sid) + " #" + number;
  auto restored = restore_to_checkpoint(context, workspace_folder, *commit, message, keep_ref, op);
  if (!restored) return restored.error().with_context("Revert couldn't finish");
  return *commit;
}

}  // namespace lumo::workspace
