// Every wait, timeout and age goes through a Clock, so tests can move time with FakeClock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumo::base {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual WallTime wall_now() const = 0;
  virtual MonoTime mono_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

  // Waits on `cv` (its mutex held through `lock`) until notified or until the monotonic
  // `deadline`. Spurious wake-ups are possible, as with the standard wait; callers re-check.
  virtual std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                    MonoTime deadline) = 0;

  // Wall time in Unix milliseconds: whole seconds times 1000 plus the truncated sub-second part;
  // 0 when the clock reads a time before 1970.
  std::uint64_t now_unix_ms() const { return unix_ms(wall_now()); }
  static std::uint64_t unix_ms(WallTime time);

  // The real clocks. Stateless, so sharing it is safe.
  static Clock& system();
};

// The milliseconds from `then` to `now`, 0 when `then` is later (clocks read apart, a time saved
// by an earlier run).
inline std::uint64_t ms_since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

}  // namespace lumo::base
