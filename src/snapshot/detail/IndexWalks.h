// What the kept index's last walk of the whole work tree was, remembered in this process for the
// quick update that may stand a watcher's list of changed paths in for the next walk: when the
// walk began, the HEAD it saw, the stamps of the ignore files outside the tree then, and the
// index's checksum after it (the walk describes only an index that still ends in it).
#pragma once

#include "snapshot/SnapshotGit.h"
#include "snapshot/SnapshotIndex.h"
#include "workspace/WorkTreeChanges.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::snapshot::detail {

struct IndexWalk {
  std::string checksum;
  std::chrono::steady_clock::time_point began;
  std::string head;
  std::string ignore_stamps;  // ignore_files_stamp() as the walk began
};

void note_index_walk(const std::filesystem::path& index, IndexWalk walk);
std::optional<IndexWalk> last_index_walk(const std::filesystem::path& index);

// The stamps (device, inode, size, times) of the ignore files git reads from outside the work
// tree: the repository's "info/exclude" (its own and its common folder's), core.excludesFile or
// the user's default "git/ignore". None when one of them can't be told (a core.excludesFile git
// would expand in a way of its own, a file the system can't stat).
std::optional<std::string> ignore_files_stamp(const RepoLocation& location, const KnownSettings& known);

// The changes' paths, each below their root (the work tree's top), as git status pathspecs
// (":(top,literal)<path>", each once), when they are few enough and none can change what git
// makes of a path it doesn't name (".gitignore", ".gitmodules", a ".git" below the top, the top
// itself); none otherwise. No paths give one pathspec that matches nothing git lists, so that
// status still reports HEAD.
std::optional<std::vector<std::string>> watched_pathspecs(const workspace::WorkTreeChanges& changes);

}  // namespace lumo::snapshot::detail
