// The ways into a restore of a folder's files: every check that can be made before a file is
// touched, then the journal and the restore itself.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "snapshot/IndexEntries.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/RestoreWorktree.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/SnapshotGit.h"
#include "snapshot/SnapshotIndex.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// A restore whose files are in place and whose journal is still open: the caller brings the index
// in line and then ends the journal exactly once (hash_saved_files, or describe_restore_failure
// after a later failure).
struct WorktreeRestored {
  RestoreJournal journal;
  std::filesystem::path top;
  SnapshotLists trailers;
  RestoredPaths restored;
  // Whether HEAD is the commit the snapshot was taken on (No from restore_snapshot_commit).
  HeadMatches head_matches = HeadMatches::No;
  // The HEAD commit the restore read, with the git folder (none from restore_snapshot_commit).
  std::optional<KnownHead> head;
};

// Puts the folder's part of the work tree back to the snapshot `commit`, given `current`, the
// tree the caller has just made of the folder's present files: the work is the difference of the
// two trees, limited to the snapshot's scope or the folder, whichever is deeper. Everything is
// checked before the journal begins (it records `plan`, the cut plan, unread); a failure after
// that is rolled back and worded for the user. `hook` watches the journal's steps.
Result<WorktreeRestored> restore_snapshot_at_head(const GitRunner& git, const std::filesystem::path& folder,
                                                  std::string_view commit, const SnapshotTree& current,
                                                  RemoveUntracked remove_untracked, records::JsonValue plan,
                                                  StepHook hook = {});

// Puts the whole work tree back to the snapshot `commit`, compared with the work tree directly;
// `extra` and `leave_out` go to check_snapshot_against_worktree.
Result<WorktreeRestored> restore_snapshot_commit(const GitRunner& git, const std::filesystem::path& folder,
                                                 std::string_view commit, const std::vector<std::string>& extra,
                                                 const std::set<std::string>& leave_out, records::JsonValue plan,
                                                 StepHook hook = {});

// The filtered files (of `current` or `snapshot_filtered`) below `scope` whose driver differs
// between the two and that `changes` doesn't hold already: their stored blobs may be equal, their
// checkout is not.
Result<std::vector<TreeChange>> filtered_tree_changes(const GitRunner& git, const std::filesystem::path& top,
                                                      std::string_view scope, const SnapshotTree& current,
                                                      std::string_view snapshot_tree,
                                                      const std::map<std::string, std::string>& snapshot_filtered,
                                                      const std::vector<TreeChange>& changes);
// The differences from `current` to the snapshot tree below `scope`, and the filtered files whose
// driver differs between the two (filtered_tree_changes). `git_dir` is the work tree's git folder.
Result<std::vector<TreeChange>> snapshot_tree_changes(const GitRunner& git, const std::filesystem::path& top,
                                                      const std::filesystem::path& git_dir, std::string_view scope, const SnapshotTree& current,
                                                      std::string_view snapshot_tree,
                                                      const std::map<std::string, std::string>& snapshot_filtered);

// Takes the hands-off paths under `scope` (of either side) out of `changes`: a restore never
// writes them. Gives those of them to report as left as they are: all but the ones both sides
// record with the same known value.
std::vector<std::string> split_hands_off_changes(std::vector<TreeChange>& changes, std::string_view scope,
                                                 const std::map<std::string, std::string>& current_hands_off,
                                                 const std::map<std::string, std::string>& snapshot_hands_off);

// Nothing, or "that snapshot holds a path Lumo won't write (...)": git refuses to read the
// snapshot's tree into a throw-away index when a path in it could pass for ".git" (or another
// protected name) on NTFS or HFS+. The throw-away index is gone again when this returns.
Result<void> check_snapshot_paths(const GitRunner& git, const std::filesystem::path& top,
                                  const std::filesystem::path& git_dir, std::string_view commit);

// The same check for the paths a restore writes (the changes that leave a file, link or
// submodule at their path), in a throw-away index of those entries alone.
Result<void> check_written_paths(const GitRunner& git, const std::filesystem::path& top,
                                 const std::filesystem::path& git_dir,
                                 const std::vector<TreeChange>& changes);

// The salted print of each readable file among `paths` (repository-relative), by path; files
// that can't be read are left out.
Result<std::map<std::string, std::string>> fingerprint_files(const GitRunner& git, const std::filesystem::path& folder,
                                                             const std::vector<std::string>& paths);

}  // namespace lumo::snapshot
