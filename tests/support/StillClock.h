// A git runner's clock for tests whose time is a FakeClock's: its time stands still, and a wait
// for a child process really waits, a millisecond at a time. A push to a local test remote thus
// runs to its end, however slow the machine, and never meets the network limit (the FakeClock's
// own sleeps would pass those five minutes in a fraction of a real second).
#pragma once

#include "base/Clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumo::testing {

class StillClock final : public base::Clock {
 public:
  explicit StillClock(const base::Clock& time) : m_time(time) {}
  base::WallTime wall_now() const override { return m_time.wall_now(); }
  base::MonoTime mono_now() const override { return m_time.mono_now(); }
  void sleep_for(std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime) override {
    return cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  const base::Clock& m_time;
};

}  // namespace lumo::testing
