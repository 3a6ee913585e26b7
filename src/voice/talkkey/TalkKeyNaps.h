// The talk key's threads sleep through this: a nap on the injected clock that the talk key's end
// (or a change the sleeper waits for) cuts short, so no thread outlives the talk key.
#pragma once

#include "base/Clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumo::voice::talkkey {

class TalkKeyNaps {
 public:
  explicit TalkKeyNaps(base::Clock& clock) : m_clock(clock) {}

  // Sleeps `duration`, or less when stop() comes or `over` (looked at on each poke()) holds.
  // False once stopped.
  bool nap(std::chrono::nanoseconds duration, const std::function<bool()>& over = {}) {
    std::unique_lock lock(m_mutex);
    const base::MonoTime deadline = m_clock.mono_now() + duration;
    while (!m_stopped && !(over && over())) {
      if (m_clock.wait_until(m_cv, lock, deadline) == std::cv_status::timeout) break;
    }
    return !m_stopped;
  }
  // The sleepers look at their `over` again.
  void poke() {
    std::lock_guard lock(m_mutex);
    m_cv.notify_all();
  }
  void stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_cv.notify_all();
  }

 private:
  base::Clock& m_clock;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopped = false;
};

}  // namespace lumo::voice::talkkey
