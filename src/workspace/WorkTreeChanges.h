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
  // Waits as a question does until every change made below the work tree `top` so far is known,
  // and asks nothing: the changes from an earlier moment stay there for a question about it
  // (a question gives up those from before its `since`). False when that can't be told.
  virtual bool caught_up(const std::filesystem::path& top) = 0;
};

}  // namespace lumo::workspace
