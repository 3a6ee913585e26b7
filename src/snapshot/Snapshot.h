// Taking a snapshot: a folder's files as they are in the work tree, saved as a snapshot commit
// (SnapshotCommit.h) in the folder's repository without touching the user's index, branch or
// work tree. Besides the files it records what it can't hold exactly: filtered and hands-off
// files, the unmerged and staged entries of the user's own index, and files whose only change is
// in their line endings. No ref names the commit: callers record it (in refs of their own, so
// that git's garbage collection keeps it).
#pragma once

#include "base/Result.h"
#include "snapshot/PendingObject.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotIndex.h"
#include "workspace/WorkTreeChanges.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

struct WorktreeSnapshot {
  std::string commit;  // "" while `pending_commit` writes it
  std::string tree;
  std::string head;  // the commit it was taken on: HEAD as the snapshot read it
  std::map<std::string, std::string> filtered;
  std::map<std::string, std::string> hands_off;
  std::map<std::string, std::string> exact_prints;
  // What was read ahead for a restore from these files (snapshot_before_restore), or none.
  std::shared_ptr<RestoreReadAhead> read_ahead;
  // The commit (and tree) being written (snapshot_before_restore), or none.
  std::shared_ptr<PendingObject> pending_commit;
  std::shared_ptr<PendingObject> pending_tree;
};

// Own preparation (kept private index) or a tree from scratch (`fresh_snapshot_tree`).
enum class Refresh { No, Yes };

// `tree_changes`, when given: what changed in the work tree, which may spare the walk of the whole
// tree (update_snapshot_index).
Result<WorktreeSnapshot> snapshot_worktree(const GitRunner& git, const std::filesystem::path& folder,
                                           std::string_view message, const platform::EnvPairs& env,
                                           Refresh refresh = Refresh::No,
                                           workspace::WorkTreeChangeSource* tree_changes = nullptr);
// The same snapshot's tree alone, without its commits (`commit` stays empty): the files as they
// are now, for a comparison with a snapshot commit.
Result<WorktreeSnapshot> snapshot_worktree_tree(const GitRunner& git, const std::filesystem::path& folder,
                                                const platform::EnvPairs& env,
                                                workspace::WorkTreeChangeSource* tree_changes = nullptr);
// Whether the facts an earlier snapshot of the folder read under `env` (its repository, HEAD, the
// settings) are kept and still hold, so that the next snapshot starts from them.
bool snapshot_facts_kept(const std::filesystem::path& folder, const platform::EnvPairs& env);
// A snapshot through the kept index for a restore to the snapshot commit `restoring_to` right
// after: the restore's reading may start while git writes the tree (`read_ahead`), and its
// commit is written while the restore goes on (`pending_commit`).
Result<WorktreeSnapshot> snapshot_before_restore(const GitRunner& git, const std::filesystem::path& folder,
                                                 std::string_view message, const platform::EnvPairs& env,
                                                 std::string_view restoring_to,
                                                 workspace::WorkTreeChangeSource* tree_changes = nullptr);

struct RawDiffEntry {
  std::string old_mode;
  std::string new_mode;
  std::string old_id;
  std::string new_id;
  char status = 'M';
  std::string path;
};
// "diff-index --raw -z" output.
std::vector<RawDiffEntry> parse_raw_diff(std::string_view output);
// Staged changes as index records (stage "0"); unmerged entries ("U") left out.
std::vector<IndexRecord> staged_records(const std::vector<RawDiffEntry>& entries);
// The blobs of the user's index that the lists commit keeps reachable: sorted, each once, no
// deletions and no submodules.
std::vector<std::string> kept_blob_ids(const std::vector<IndexRecord>& unmerged, const std::vector<IndexRecord>& staged);

}  // namespace lumo::snapshot
