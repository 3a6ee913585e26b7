// Planning what a watcher watches from paths that may not exist yet.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace lumo::store {

// One planned entry of a watch list: a folder, and whether everything below it is watched too.
struct WatchEntry {
  std::filesystem::path path;
  bool recursive = false;

  bool operator==(const WatchEntry&) const = default;
};

// Plans the folders to watch for `wanted` without registering anything. A path the folder test
// refuses is watched through its nearest ancestor that passes, non-recursively, so its creation
// is seen; a path with no such ancestor is left out. The same path wanted twice is one entry,
// recursive when either was; a non-recursive entry inside a recursive one is dropped. Entries
// keep the order in which they were first planned.
std::vector<WatchEntry> watch_paths(const std::vector<WatchEntry>& wanted,
                                    const std::function<bool(const std::filesystem::path&)>& is_folder);

// `path` is `folder` or lies below it, compared component by component.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace lumo::store
