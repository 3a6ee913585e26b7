/*
 * Plans in two passes: the first turns each wanted path into itself or its nearest ancestor that
 * is_folder accepts and merges equal results, the second drops what a recursive entry already
 * covers. Both passes compare paths through path_inside, which looks at the components alone. The
 * file system is consulted only through is_folder.
 */
#include "store/WatchPaths.h"

#include <algorithm>
#include <optional>

namespace lumo::store {

bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator shows up as an empty last component.
    if (f->empty() && std::next(f) == folder.end()) return true;
    // Whole components are compared, so "/a/bc" is not inside "/a/b". The end test comes first
    // because *p may not be read there.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::vector<WatchEntry> watch_paths(const std::vector<WatchEntry>& wanted,
                                    const std::function<bool(const std::filesystem::path&)>& is_folder) {
  std::vector<WatchEntry> planned;
  for (const WatchEntry& want : wanted) {
    std::optional<WatchEntry> candidate;
    if (is_folder(want.path)) {
      candidate = want;
    } else {
      for (std::filesystem::path up = want.path.parent_path(); !up.empty(); up = up.parent_path()) {
        if (is_folder(up)) {
          candidate = WatchEntry{up, false};
          break;
        }
        // A root is its own parent, so without this an absolute path with no accepted ancestor
        // would loop forever.
        if (up == up.parent_path()) break;
      }
    }
    if (!candidate) continue;
    // Each lying inside the other means equal, which also merges "/a" with "/a/".
    auto same = std::find_if(planned.begin(), planned.end(), [&](const WatchEntry& entry) {
      return path_inside(entry.path, candidate->path) && path_inside(candidate->path, entry.path);
    });
    if (same != planned.end())
      same->recursive = same->recursive || candidate->recursive;
    else
      planned.push_back(std::move(*candidate));
  }
  // This waits for the whole plan, since a later wish can add a recursive "/a" that covers an
  // earlier "/a/b".
  std::vector<WatchEntry> kept;
  for (const WatchEntry& entry : planned) {
    bool covered = !entry.recursive && std::any_of(planned.begin(), planned.end(), [&](const WatchEntry& other) {
      return other.recursive && path_inside(entry.path, other.path);
    });
    if (!covered) kept.push_back(entry);
  }
  return kept;
}

}  // namespace lumo::store
