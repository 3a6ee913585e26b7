// Putting a work tree back to a snapshot tree: the file work of every restore. Given the
// differences from the present state to the snapshot, it checks every path and every file it
// would overwrite before it touches anything, then removes, writes and links in a fixed order
// (ignore files first, so git judges what is ignored by the snapshot's own rules), journals each
// change before it makes it, and finally gives names the snapshot's letter case. It neither
// touches the index nor ends the journal, and undoes nothing when it fails: the caller rolls back
// from the journal.
#pragma once

#include "base/Result.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/SnapshotFiles.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// The paths a restore changed, removed, set aside as submodules and left as they were.
struct RestoredPaths {
  // Written (A, M, T), then every snapshot path below a folder whose name case was fixed.
  std::vector<std::string> changed;
  // Removed (D) in the order of removal, then the old names of the case-fixed paths.
  std::vector<std::string> removed;
  std::vector<std::string> submodules;
  // The caller's list, then added files that can't be compared, then filtered files whose
  // driver doesn't work here.
  std::vector<std::string> left;
};

// Whether a path the snapshot lacks goes even when the index doesn't track it (never when git
// ignores it).
enum class RemoveUntracked { No, Yes };

struct WorktreeRestore {
  std::filesystem::path top;
  std::filesystem::path git_dir;
  // The folder the restore is limited to ("src/", "" for the whole work tree).
  std::string scope;
  std::vector<TreeChange> changes;
  // The snapshot's tree or commit: the source of links and of the snapshot's path list.
  std::string tree;
  std::map<std::string, std::string> filtered;
  RemoveUntracked remove_untracked = RemoveUntracked::No;
  // Paths the caller leaves as they are (hands-off files it took out of the changes).
  std::vector<std::string> left;
  // Files of the snapshot written out ahead, taken where they match a change.
  const ReadyFiles* ready = nullptr;
};

// Whether names of the work tree at `top` that differ only in letter case can name one file (as
// on the usual Windows and macOS file systems): its ".git" is found as ".GIT" too. True when it
// can't be told.
bool folds_name_case(const std::filesystem::path& top);

Result<RestoredPaths> restore_worktree(const GitRunner& git, RestoreJournal& journal, WorktreeRestore restore);

// Moves whatever stands at the change's path aside into the journal folder and removes the
// folders it leaves empty, down to (not including) the first `stop_length` bytes of the path; a
// D change's path goes on `removed`.
Result<void> remove_worktree_file(const std::filesystem::path& top, std::size_t stop_length, RestoreJournal& journal,
                                  const TreeChange& change, std::vector<std::string>& removed);

// Renames entries under `scope` whose names differ from the snapshot's (`paths`) only in letter
// case, each after its "Renamed" step; the snapshot paths below a renamed entry go on `changed`
// with the new name and on `removed` with the old one.
Result<void> match_name_case(RestoreJournal& journal, const std::filesystem::path& top, std::string_view scope,
                             const std::vector<std::string>& paths, std::vector<std::string>& changed,
                             std::vector<std::string>& removed);

}  // namespace lumo::snapshot
