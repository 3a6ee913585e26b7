/*
 * Leaving first looks for the user's uncommitted work in the root and refuses if it finds any. How
 * it looks depends on the state's `settled` flag: a settled root is compared with the workspace
 * snapshot and the commits made on top, an unsettled one with both snapshots, since its files may
 * be a mix. Commits made meanwhile get a ref, the state is marked unsettled, and put_root_back
 * restores the root. The root ref and the state file are deleted last, so a failure before that
 * can be retried from the same state.
 */
#include "workspace/Spotlight.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/SpotlightPaths.h"
#include "workspace/SpotlightState.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using PathSet = std::set<std::string>;

namespace {

// Gives a full id, so a revision from the state can be compared as text with the output for HEAD.
Result<std::string> revision_id(const GitRunner& git, const fs::path& top, std::string_view revision) {
  return git.run_git(top, GitArgs({"rev-parse", "--verify"}).revision(revision));
}

// The revisions given, less the empty ones (an old state may lack a member).
std::vector<std::string> revisions(std::initializer_list<std::string_view> given) {
  std::vector<std::string> list;
  for (auto revision : given)
    if (!revision.empty()) list.emplace_back(revision);
  return list;
}

// Looks at a link itself and not its target, so a dangling link exists. Any error counts as not
// there.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// What the root shows while settled on the workspace snapshot W and the user may have committed
// on top of it (H): changes not committed since, the deletions those commits made that a restore
// couldn't undo, and files that Spotlight left as they were and that changed since.
Result<PathSet> settled_changes(const RestoreContext& context, const fs::path& top, const SpotlightView& view,
                                const std::vector<std::string>& extra) {
  const GitRunner& git = context.git;
  SnapshotServices& snapshots = context.snapshots;
  const std::string head = TRY(git.run_git(top, {"rev-parse", "HEAD"}));
  const std::string shown = TRY(revision_id(git, top, view.commit));
  const bool moved = head != shown;
  PathSet committed;
  // Compares the two ends only: a file changed in one commit and changed back in the next isn't in
  // the set.
  if (moved)
    committed = TRY(git_path_set(
        git, top, GitArgs({"diff-tree", "-r", "-z", "--name-only", "--no-renames"}).revision(view.commit).revision(head)));

  // Two comparisons with the workspace snapshot: the first finds edits in the work tree, the
  // second edits that are only in the index. Paths the user's commits touched differ from it
  // anyway, so they are skipped here and compared with HEAD below.
  PathSet changes;
  for (auto& path : TRY(snapshots.snapshot_changes_since(top, view.commit, extra, view.leave)))
    if (!committed.contains(path)) changes.insert(std::move(path));
  for (auto& path : TRY(snapshots.tracked_paths_at(top, view.commit)))
    if (!committed.contains(path)) changes.insert(std::move(path));

  if (moved) {
    GitArgv status = {"-c", "diff.orderFile=/dev/null", "status", "--porcelain", "-z", "--untracked-files=no",
                      "--no-renames"};
    const std::string records = TRY(git.run_git_bytes(top, status));
    // A record is two status letters, a space and the path: " M src/a.cpp" gives "src/a.cpp". With
    // renames off, each record holds a single path.
    for (std::string_view record : nul_fields(records))
      if (record.size() >= 4) changes.emplace(record.substr(3));
    const PathSet at_head = TRY(tree_paths(git, top, head));
    const PathSet at_root = TRY(tree_paths(git, top, *view.root));
    PathSet at_previous;
    if (!view.prev.empty()) at_previous = TRY(tree_paths(git, top, view.prev));
    // Files a commit dropped but which are still on disk, as after `git rm --cached a.txt`. They
    // are untracked now, so the status above doesn't list them, though going back would write over
    // them. One that still holds the snapshot's content loses nothing; any other counts as a
    // change.
    std::vector<std::string> deleted;
    for (const auto& path : committed)
      if (!at_head.contains(path) && (at_root.contains(path) || at_previous.contains(path)) &&
          exists_no_follow(top / path))
        deleted.push_back(path);
    const PathSet restorable = TRY(snapshots.snapshot_paths_to_restore(top, view.commit, deleted));
    for (const auto& path : deleted)
      if (!restorable.contains(path)) changes.insert(path);
  }

  std::vector<std::string> printed;
  for (const auto& [path, print] : view.prints) printed.push_back(path);
  // Only files that could be read come back with a fingerprint, so a recorded file that is gone or
  // unreadable counts as changed, like one with other bytes.
  const auto prints = TRY(snapshots.fingerprint_files(top, printed));
  for (const auto& [path, print] : view.prints) {
    auto now = prints.find(path);
    if (now == prints.end() || now->second != print) changes.insert(path);
  }
  return changes;
}

// After a crash half-way in or out: only what differs from both snapshots, the previous position
// and the workspace snapshot's tree counts as the user's.
Result<PathSet> unsettled_changes(const RestoreContext& context, const fs::path& top, const SpotlightView& view,
                                  const std::vector<std::string>& extra) {
  const GitRunner& git = context.git;
  SnapshotServices& snapshots = context.snapshots;
  const auto from_shown = TRY(snapshots.snapshot_changes_since(top, view.commit, extra, view.leave));
  // Each comparison needs its own extra paths, those its snapshot lacks: `extra` was worked out
  // against the workspace snapshot, this list against the root's.
  const std::vector<std::string> root_extra =
      TRY(paths_not_in_commit(git, top, *view.root, revisions({view.commit, view.prev, "HEAD"})));
  const auto from_root = TRY(snapshots.snapshot_changes_since(top, *view.root, root_extra, view.leave));
  const PathSet shown_set(from_shown.begin(), from_shown.end());
  // A crash can leave some files from the workspace and others from the root. A file that matches
  // either snapshot was put there by Spotlight, so only those that differ from both go on.
  PathSet both;
  for (const auto& path : from_root)
    if (shown_set.contains(path)) both.insert(path);
  if (both.empty()) return both;
  PathSet candidates = TRY(paths_differing_from(git, top, both, view.commit));
  // A path must differ from the previous position as well. If a.txt and b.txt are left and a.txt
  // matches `prev`, only b.txt is reported. A state without `prev` skips this step.
  if (!view.prev.empty()) {
    const PathSet from_previous = TRY(paths_differing_from(git, top, both, view.prev));
    std::erase_if(candidates, [&](const std::string& path) { return !from_previous.contains(path); });
  }
  return candidates;
}

// The changes made in the root during Spotlight, as the text that names them.
Result<std::string> changes_during_spotlight(const RestoreContext& context, const fs::path& top,
                                             const SpotlightView& view) {
  // Without a root snapshot there is nothing to compare with, so git's own status decides. The
  // functions called below dereference `view.root` and rely on this return.
  if (!view.root) {
    const std::string status = TRY(context.git.run_git(top, {"status", "--porcelain"}));
    return std::string(base::trim(status));
  }
  const std::vector<std::string> extra =
      TRY(paths_not_in_commit(context.git, top, view.commit, revisions({*view.root, view.prev, "HEAD"})));
  const PathSet changes = view.settled ? TRY(settled_changes(context, top, view, extra))
                                       : TRY(unsettled_changes(context, top, view, extra));
  // An empty text means no changes, which is what exit_spotlight tests. The set has the paths
  // sorted and each once.
  std::string text;
  for (const auto& path : changes) text += (text.empty() ? "" : ", ") + path;
  return std::string(base::trim(text));
}

// The paths a restore of the root snapshot must consider besides its own: what Spotlight's
// checkout brought in, less the files that commits made during Spotlight deleted and that a
// restore may not write back.
Result<std::vector<std::string>> root_extra_paths(const RestoreContext& context, const fs::path& top,
                                                  const SpotlightView& view, const std::string& head) {
  if (!view.root) return std::vector<std::string>();
  const GitRunner& git = context.git;
  // Paths that the workspace snapshot or HEAD has and the root snapshot lacks, so going back has
  // to clear them away.
  std::vector<std::string> extra = TRY(paths_not_in_commit(git, top, *view.root, revisions({view.commit, head})));
  const std::string shown = TRY(revision_id(git, top, view.commit));
  if (shown == head) return extra;
  const PathSet touched = TRY(git_path_set(
      git, top, GitArgs({"diff-tree", "-r", "-z", "--name-only", "--no-renames"}).revision(view.commit).revision(head)));
  const PathSet at_head = TRY(tree_paths(git, top, head));
  // Say Spotlight brought in new.txt and the user committed its deletion. If the file on disk
  // still holds the snapshot's content, it stays in the list. If it was written anew with other
  // content, it is dropped from the list, so the restore isn't told about it.
  std::vector<std::string> deleted;
  for (const auto& path : extra)
    if (touched.contains(path) && !at_head.contains(path)) deleted.push_back(path);
  const PathSet restorable = TRY(context.snapshots.snapshot_paths_to_restore(top, view.commit, deleted));
  const PathSet dropped(deleted.begin(), deleted.end());
  std::erase_if(extra, [&](const std::string& path) { return dropped.contains(path) && !restorable.contains(path); });
  return extra;
}

}  // namespace

Result<std::optional<std::string>> exit_spotlight(const RestoreContext& context, std::string_view project_folder,
                                                  const SpotlightHook& hook) {
  const GitRunner& git = context.git;
  auto toplevel = repo_toplevel(git, fs::path(project_folder));
  if (!toplevel) return Error("not a git repository");
  const fs::path top = *toplevel;

  // Held to the end, and taken before the state is read, so the state and the root can't be
  // changed by another thread's restore while they are being compared.
  auto claim = TRY(context.snapshots.claim_repo_restore(top));
  TRY(ensure_folder_idle(context, top, project_folder));
  auto state = read_spotlight_state(context.data, project_folder);
  if (!state) return Error("Spotlight is not active");
  const SpotlightView view = spotlight_view(*state);

  const std::string changes = TRY(changes_during_spotlight(context, top, view));
  if (!changes.empty())
    return Error("the repo root has changes made during Spotlight (" + changes + ") — commit or discard them first");
  // Read before put_root_back moves HEAD, as this id is what the kept ref and the extra paths are
  // based on.
  const std::string head = TRY(git.run_git(top, {"rev-parse", "HEAD"}));
  const auto state_path = spotlight_state_path(context.data, project_folder);
  if (!state_path) return Error("this project has no folder");

  // Only in a settled root does a HEAD away from the workspace snapshot point to the user's
  // commits. After a crash it may just be the previous position.
  if (view.settled && view.root) {
    const std::string shown = TRY(revision_id(git, top, view.commit));
    if (shown != head) {
      // Commits made in the root during Spotlight are on no branch: a ref of their own keeps them.
      const std::string kept = std::string(kSpotlightKeptRefPrefix) + base::new_uuid_v4();
      TRY(git.run_git(top, GitArgs({"update-ref"}).revision(kept).revision(head)));
      const std::string shortened = head.substr(0, 10);
      (*state)["note"] = "What you committed during Spotlight is on no branch yet. It's kept, at " + shortened +
                         ": run git cherry-pick " + shortened + " to bring it onto your branch.";
      if (hook) hook("kept ref made");
    }
  }
  (*state)["settled"] = false;
  // Saved before the root is touched: if going back stops part way, the next try uses the
  // unsettled comparison. The note is saved with it, so that try can still return it although it
  // makes no kept ref.
  if (auto written = write_spotlight_state(context.data, *state_path, *state); !written)
    return written.error().with_context("Spotlight couldn't finish");
  if (hook) hook("leaving");

  const std::vector<std::string> extra = TRY(root_extra_paths(context, top, view, head));
  const ordered_json op = spotlight_operation(project_folder);
  if (auto back = put_root_back(context, top, view.prev, view.root, extra, view.leave, op, hook); !back)
    return back.error().with_message(
        "Spotlight couldn't finish: " + back.error().message() +
        ". Spotlight stays on and nothing is lost: close what holds the file, then choose Exit Spotlight "
        "again.");
  if (hook) hook("root back");
  // Only now may the root snapshot lose its ref, as the restore above needed its commit.
  context.snapshots.delete_spotlight_root_ref(top, *state_path);
  std::optional<std::string> note;
  // Read from the state and not from this run alone, so a note saved by an earlier try that failed
  // is returned too.
  if (auto it = state->find("note"); it != state->end() && it->is_string()) note = it->get<std::string>();
  return note;
}

}  // namespace lumo::workspace
