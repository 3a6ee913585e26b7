// A Clock whose time moves only when told to: by advance(), or by sleep_for() on any thread.
#pragma once

#include "base/Clock.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumo::testing {

using base::MonoTime;
using base::WallTime;

class FakeClock final : public base::Clock {
 public:
  // Starts at the given Unix time in milliseconds; the monotonic clock starts at an arbitrary point.
  explicit FakeClock(std::uint64_t start_unix_ms = 1'700'000'000'000);

  WallTime wall_now() const override;
  MonoTime mono_now() const override;
  // Moves time forward by `duration` at once instead of blocking.
  void sleep_for(std::chrono::nanoseconds duration) override;
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            MonoTime deadline) override;

  void advance(std::chrono::nanoseconds duration);
  void set_wall(std::uint64_t unix_ms);
  // Total time passed through sleep_for, for tests of retry schedules.
  std::chrono::nanoseconds slept() const;
  std::vector<std::chrono::nanoseconds> sleeps() const;
  // How many times a thread has begun or gone on waiting for a deadline (wait_until, which looks
  // at the time again every real millisecond): a test knows a thread waits for the time it
  // will move once this has grown.
  std::uint64_t waits() const;

 private:
  mutable std::mutex m_mutex;
  std::chrono::nanoseconds m_wall;
  std::chrono::nanoseconds m_mono{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> m_sleeps;
  std::atomic<std::uint64_t> m_waits{0};
};

}  // namespace lumo::testing
