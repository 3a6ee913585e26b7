// The hub's reveal: the focus asked for again 100 ms and 350 ms after the hub was shown, on a
// worker that the application owns and stops before its windows go.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <condition_variable>
#include <cstdint>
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

  // A pass, given a test of whether it is still wanted: false once a cancel, a later schedule or
  // the stop came after the pass was taken up. A pass that hands its work to another thread asks
  // there, where that work is ordered with the cancel's caller's own.
  using Pass = std::function<void(const std::function<bool()>& still_wanted)>;

  // Runs `refocus` 100 ms from now and again 250 ms after that, on the reveal's worker (started
  // the first time). The passes of an earlier reveal still to come are replaced. Nothing after
  // stop().
  void schedule(Pass refocus);
  // Drops the passes still to come and makes a pass under way unwanted (another of the
  // application's windows was brought forward and keeps the focus); later schedules run as before.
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
  // Counts the schedules, cancels and the stop: a pass is wanted while it has not moved on.
  std::uint64_t m_generation = 0;
  std::deque<std::pair<base::MonoTime, Pass>> m_due;
  std::thread m_thread;
};

}  // namespace lumo::app
