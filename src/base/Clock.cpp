#include "base/Clock.h"

#include <thread>

namespace lumo::base {

namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            MonoTime deadline) override {
    return cv.wait_until(lock, deadline);
  }
};

}  // namespace

std::uint64_t Clock::unix_ms(WallTime time) {
  auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Clock& Clock::system() {
  // Never destroyed: detached threads (the child collector) may still wait on it while the
  // process exits.
  static SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace lumo::base
