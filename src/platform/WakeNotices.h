// Tells when the computer resumed from sleep. logind says so on the system bus (PrepareForSleep
// with false); where there is no logind, the time the system spent suspended is checked now and
// then instead, and a jump in it means the computer slept.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "base/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumo::platform {

struct WakeNoticeOptions {
  // The bus to hear logind on; the system bus when none.
  std::optional<std::string> bus_address;
  // How often the suspended time is checked when there is no logind.
  base::Millis check_interval{std::chrono::seconds(10)};
};

// How long the system has been suspended since it started: the boot-time clock minus the
// monotonic clock, which stops while the system sleeps.
std::chrono::nanoseconds suspended_time();

// Notices a sleep by the growth of the suspended time between two checks.
class SuspendGapCheck {
 public:
  static constexpr std::chrono::seconds kMinimumSleep{2};
  explicit SuspendGapCheck(std::chrono::nanoseconds suspended) : m_last(suspended) {}
  // True when the suspended time grew by at least kMinimumSleep since the last check.
  bool woke(std::chrono::nanoseconds suspended);

 private:
  std::chrono::nanoseconds m_last;
};

class WakeNotices {
 public:
  // Calls `on_wake` on a thread of the watcher's own after each resume from sleep. Fails only
  // when no thread can be started.
  [[nodiscard]] static Result<std::unique_ptr<WakeNotices>> start(std::function<void()> on_wake, base::Clock& clock,
                                                                  base::Logger& log, WakeNoticeOptions options = {});
  // Stops listening; `on_wake` is not called afterwards.
  ~WakeNotices();
  WakeNotices(const WakeNotices&) = delete;
  WakeNotices& operator=(const WakeNotices&) = delete;

  // True once it listens to logind; false while it checks the suspended time instead.
  bool hears_logind() const;

  struct Impl;

 private:
  explicit WakeNotices(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumo::platform
