// Which files of the work trees Lumo snapshots have changed, as a folder watcher of its own sees
// them, so that a snapshot can ask git about those files alone (WorkTreeChanges) instead of
// walking the whole tree. A tree is watched from the first time its changes are asked for; what
// the watch gives is trusted only once the watcher has caught up, and only for a moment after
// which it has lost nothing.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/FolderWatcher.h"
#include "workspace/WorkTreeChanges.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::workspace {

class WorkTreeWatch final : public WorkTreeChangeSource {
 public:
  using WatcherMaker =
      std::function<Result<std::unique_ptr<platform::FolderWatcher>>(platform::NoticeHandler, base::Logger&)>;
  // How long a question waits for the watcher to catch up before the snapshot walks the tree
  // instead: a moment, since the walk gives the same answer.
  static constexpr std::chrono::milliseconds kCatchUpWait{20};

  // Watches at most `max_trees` work trees (the first ones asked about); `make` makes the
  // watcher at the first question (none: the system's). A question waits up to `catch_up_wait`
  // for the watcher (a test that counts the walks waits as long as a loaded machine needs).
  WorkTreeWatch(base::Clock& clock, base::Logger& log, std::size_t max_trees = 16, WatcherMaker make = {},
                std::chrono::milliseconds catch_up_wait = kCatchUpWait);
  ~WorkTreeWatch() override;
  WorkTreeWatch(const WorkTreeWatch&) = delete;
  WorkTreeWatch& operator=(const WorkTreeWatch&) = delete;

  // Waits a little for the watcher to catch up. None also when a folder went unwatched or the
  // tree itself moved since `since`. A tree asked about for the first time is watched (on the
  // calling thread) and gives none this time.
  std::optional<WorkTreeChanges> changes_since(const std::filesystem::path& top,
                                               std::chrono::steady_clock::time_point since) override;
  // False also for a tree not watched yet (which this does not start).
  bool caught_up(const std::filesystem::path& top) override;

 private:
  struct Tree;
  void note(const platform::FolderNotice& notice);
  // The watched tree whose root is `root`, or m_trees' end; under m_mutex.
  std::vector<std::unique_ptr<Tree>>::iterator find_tree(const std::string& root);
  // Waits a little for `watcher` to catch up; false when it doesn't, or when it missed folders
  // (every tree's watch then goes).
  bool wait_for(std::shared_ptr<platform::FolderWatcher> watcher);

  base::Clock& m_clock;
  base::Logger& m_log;
  std::size_t m_max_trees;
  WatcherMaker m_make;
  std::chrono::milliseconds m_catch_up_wait;
  std::mutex m_mutex;
  bool m_failed = false;  // the watcher couldn't be made: nothing is told
  std::vector<std::unique_ptr<Tree>> m_trees;
  // Shared with the questions that wait for it to catch up.
  std::shared_ptr<platform::FolderWatcher> m_watcher;
};

}  // namespace lumo::workspace
