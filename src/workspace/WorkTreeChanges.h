// What a folder watcher saw change in a work tree from a moment on, for a snapshot that may then
// ask git about those files alone instead of walking the whole tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::workspace {

// Every change below `root` made from `since` on and before `until` (this process's steady clock)
// names its path in `paths`: absolute, each once, in no particular order; a change made later may
// be there too. Git's own folder at the root is left out.
struct WorkTreeChanges {
  std::filesystem::path root;
  std::chrono::steady_clock::time_point since;
  std::chrono::steady_clock::time_point until;
  std::vector<std::string> paths;
};

// Where the snapshot code learns what changed in a work tree (WorkTreeWatch).
class WorkTreeChangeSource {
 public:
  virtual ~WorkTreeChangeSource() = default;
  // The changes below the work tree `top` from `since` on, once every change made so far is
  // known. None when that can't be told: the tree isn't watched yet (it is from now on), notices
  // were lost since, or too many paths changed.
  virtual std::optional<WorkTreeChanges> changes_since(const std::filesystem::path& top,
                                                       std::chrono::steady_clock::time_point since) = 0;
};

}  // namespace lumo::workspace
