// The folder watchers' shared state: one per application, made empty at start-up and handed to
// whoever needs it. Every slot and list has a lock of its own.
#pragma once

#include "platform/FolderWatcher.h"
#include "store/WatchPaths.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::store {

// A value behind a lock of its own; `with` runs a function on it under the lock.
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(m_mutex);
    return fn(m_value);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard guard(m_mutex);
    return fn(m_value);
  }
  T get() const {
    std::lock_guard guard(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard guard(m_mutex);
    m_value = std::move(value);
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

// Holds one watcher for the life of the application. Storing a new watcher drops the one held
// before, which closes its queue and so ends its consumer.
class WatcherSlot {
 public:
  void store(std::unique_ptr<platform::FolderWatcher> watcher);
  // Drops the watcher, if any.
  void clear() { store(nullptr); }
  // Drops the watcher at the program's end: the release of its watches may run after the exit.
  void clear_for_exit();
  // Runs `fn` with the watcher (nullptr when there is none) under the slot's lock: folders are
  // registered and unregistered this way. The watcher's handler never takes this lock.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(m_mutex);
    return fn(m_watcher.get());
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<platform::FolderWatcher> m_watcher;
};

// One root of the workspace watcher: a worktree (with its workspace id) or a repository's git
// common folder (no id), and the project folder it belongs to as the settings name it.
struct WorkspaceRoot {
  std::string path;  // canonical
  std::string folder;
  std::optional<std::string> id;

  bool operator==(const WorkspaceRoot&) const = default;
};

struct Watch {
  WatcherSlot store_watcher;
  WatcherSlot workspace_watcher;
  WatcherSlot agent_folder_watcher;
  WatcherSlot install_watcher;

  // Shared with the workspace watcher's handler, which reads it.
  std::shared_ptr<Guarded<std::vector<WorkspaceRoot>>> workspace_roots =
      std::make_shared<Guarded<std::vector<WorkspaceRoot>>>();
  // Held while the workspace roots are planned and applied.
  std::mutex workspace_planning;
  // Project folder to its git common folder (none when git could not tell), kept for good.
  Guarded<std::map<std::string, std::optional<std::string>>> git_common_dirs;
  // What the agent-folder and the install watchers have registered; their handlers read them.
  std::shared_ptr<Guarded<std::vector<WatchEntry>>> agent_store_list =
      std::make_shared<Guarded<std::vector<WatchEntry>>>();
  std::shared_ptr<Guarded<std::vector<WatchEntry>>> install_list =
      std::make_shared<Guarded<std::vector<WatchEntry>>>();

  // Drops the four watchers at the program's end, so their consumers end: a large watcher's
  // watches are released after the exit, which doesn't wait for them.
  void stop();
};

}  // namespace lumo::store
