// The hub window's frame is saved once a burst of moves and resizes has settled: each event
// starts a wait of 500 ms, and only the wait of the latest event saves.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo::harness {

class HubFrameSaves {
 public:
  static constexpr std::chrono::milliseconds kSettle{500};

  HubFrameSaves(base::Clock& clock, base::Logger& log, std::function<void()> save_frame);
  // Waits still under way end without saving.
  ~HubFrameSaves();
  HubFrameSaves(const HubFrameSaves&) = delete;
  HubFrameSaves& operator=(const HubFrameSaves&) = delete;

  // For every move and resize event of the hub window.
  void schedule_hub_frame_save();
  // Waits until every wait started so far has ended (saved or not).
  void join();

 private:
  void wait_then_save(std::uint64_t mine, base::MonoTime deadline);

  base::Clock& m_clock;
  base::Logger& m_log;
  std::function<void()> m_save_frame;
  std::atomic<std::uint64_t> m_sequence{0};

  std::mutex m_mutex;
  std::condition_variable m_stop_cv;
  bool m_stopping = false;
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Waiter> m_waiters;
};

}  // namespace lumo::harness
