#include "store/Watch.h"

namespace lumo::store {

void WatcherSlot::store(std::unique_ptr<platform::FolderWatcher> watcher) {
  std::unique_ptr<platform::FolderWatcher> old;
  {
    std::lock_guard guard(m_mutex);
    old = std::exchange(m_watcher, std::move(watcher));
  }
  // Dropped outside the lock: stopping waits for the event thread, whose handler may be in
  // the middle of a notice.
  old.reset();
}

void WatcherSlot::clear_for_exit() {
  with([](platform::FolderWatcher* watcher) {
    if (watcher) watcher->release_after_exit();
  });
  clear();
}

void Watch::stop() {
  store_watcher.clear_for_exit();
  workspace_watcher.clear_for_exit();
  agent_folder_watcher.clear_for_exit();
  install_watcher.clear_for_exit();
}

}  // namespace lumo::store
