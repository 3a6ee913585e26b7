// A watcher run as the application's watcher service runs one: the watcher made from its handler
// and put in its slot, its consumer on a thread; at the end the slot is cleared (which closes the
// queue) and the consumer waited for.
#pragma once

#include "CaptureLogger.h"
#include "platform/FolderWatcher.h"
#include "store/Watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace lumo::testing {

class RunningWatcher {
 public:
  RunningWatcher(store::WatcherSlot& slot, platform::NoticeHandler handler, std::function<void()> consume,
                 std::function<void()> register_folders = {})
      : m_slot(slot) {
    auto watcher = platform::FolderWatcher::create(std::move(handler), m_log);
    EXPECT_TRUE(watcher.has_value());
    if (watcher) m_slot.store(std::move(*watcher));
    if (register_folders) register_folders();
    m_consumer = std::thread(std::move(consume));
  }
  ~RunningWatcher() {
    m_slot.clear();
    m_consumer.join();
  }
  RunningWatcher(const RunningWatcher&) = delete;
  RunningWatcher& operator=(const RunningWatcher&) = delete;

 private:
  CaptureLogger m_log;
  store::WatcherSlot& m_slot;
  std::thread m_consumer;
};

}  // namespace lumo::testing
