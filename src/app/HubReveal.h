// The hub's reveal: the focus asked for again 100 ms and 350 ms after the hub was shown, on a
// worker that the application owns and stops before its windows go.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace lumo::app {

class HubReveal {
 public:
  // Both must outlive this.
  HubReveal(base::Clock& clock, base::Logger& log) : m_clock(clock), m_log(log) {}
  HubReveal(const HubReveal&) = delete;
  HubReveal& operator=(const HubReveal&) = delete;
  ~HubReveal() { stop(); }

  // Runs `refocus` 100 ms from now and again 250 ms after that, on the reveal's worker (started
  // the first time). The passes of an earlier reveal still to come are replaced. Nothing after
  // stop().
  void schedule(std::function<void()> refocus);
  // Drops the passes still to come (another of the application's windows was brought forward and
  // keeps the focus); later schedules run as before.
  void cancel();
  // Drops the passes still to come, wakes the worker from its wait and waits for it (a pass under
  // way is finished first). For good: later schedules run nothing.
  void stop();

 private:
  void run();

  base::Clock& m_clock;
  base::Logger& m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::deque<std::pair<base::MonoTime, std::function<void()>>> m_due;
  std::thread m_thread;
};

}  // namespace lumo::app
