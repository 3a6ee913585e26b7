// How a work tree differs from a snapshot, compared exactly: plain files by the id of their raw
// bytes, links by their target, filtered files by what their driver's checkout side makes of the
// snapshot's blob. A path that can't be compared exactly is named as such, never guessed. Also
// the two questions about the user's index that reverts ask, and the re-staging of files whose
// content the index already holds after Lumo rewrote them.
#pragma once

#include "base/Result.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumo::snapshot {

// One difference from the present state (old side) to a snapshot (new side), in the shape of a
// raw diff line. Status A: only the snapshot has the path; D: only the present state; M: both,
// with other content; T: the present state has a link where the snapshot has something else.
// Modes are six octal digits: "000000" no entry, "040000" a folder stands in the work tree,
// "120000" a link, "160000" a submodule (never compared, never written).
using TreeChange = RawDiffEntry;

inline constexpr std::string_view kNoMode = "000000";
inline constexpr std::string_view kFolderMode = "040000";
inline constexpr std::string_view kFileMode = "100644";
inline constexpr std::string_view kLinkMode = "120000";
inline constexpr std::string_view kSubmoduleMode = "160000";

struct SnapshotComparison {
  // Snapshot entries in listing order (filtered files among them), then plain files that hashed
  // differently, then extra paths the snapshot lacks.
  std::vector<TreeChange> changes;
  // Filtered files whose driver can't be used here or whose comparison failed.
  std::vector<std::string> inexact;
};

// The work tree at `location` against the snapshot `commit` with its lists. `extra` are paths
// that may stand in the work tree although the snapshot lacks them (the only source of D);
// `leave_out` are paths the caller handles itself. A path Lumo won't write ends the comparison
// with its refusal.
Result<SnapshotComparison> check_snapshot_against_worktree(const GitRunner& git, const RepoLocation& location,
                                                           std::string_view commit, const SnapshotLists& lists,
                                                           const std::vector<std::string>& extra,
                                                           const std::set<std::string>& leave_out);

// The same for a folder, as paths: the changed ones in order, then the inexact ones.
Result<std::vector<std::string>> snapshot_changes_since(const GitRunner& git, const std::filesystem::path& folder,
                                                        std::string_view commit,
                                                        const std::vector<std::string>& extra,
                                                        const std::set<std::string>& leave_out);

// Those of `candidates` whose work-tree file or link already holds exactly the snapshot's
// content (filtered and hands-off paths never do). No git runs for no candidates.
Result<std::unordered_set<std::string>> paths_matching_snapshot(const GitRunner& git,
                                                                const std::filesystem::path& folder,
                                                                std::string_view commit,
                                                                const std::vector<std::string>& candidates);

// The paths at which the repository's own index differs from the commit's tree (conflict
// stages, other content or mode, a path on one side only), sorted by bytes, each once.
Result<std::vector<std::string>> index_paths_differing_from_commit(const GitRunner& git,
                                                                   const std::filesystem::path& folder,
                                                                   std::string_view commit);

// Whether restage_unchanged_paths keeps the user's line-ending and attribute settings out.
enum class NeutralSettings { No, Yes };

// Adds to the user's index those of `paths` (repository-relative) that are tracked and whose
// work-tree content the index already holds, so their entries are fresh again after a rewrite.
Result<void> restage_unchanged_paths(const GitRunner& git, const std::filesystem::path& top,
                                     const std::vector<std::string>& paths, NeutralSettings neutral);

// "\"a\\nb\"": the path as a quoted string, line feeds, quotes and backslashes escaped.
std::string quoted_path(std::string_view path);

}  // namespace lumo::snapshot
