// A named thread that runs one pass every period on the injected clock until it is stopped: the
// first pass comes one period after the start, and each next wait begins when a pass ends.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumo::base {

class PeriodicThread {
 public:
  // Both must outlive this.
  PeriodicThread(Clock& clock, Logger& log) : m_clock(clock), m_log(log) {}
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;
  ~PeriodicThread() { stop(); }

  // Starts the thread named `name`; nothing when it runs already.
  void start(std::string name, MonoTime::duration period, std::function<void()> pass);
  // Ends the thread at its next wake-up (a pass under way is finished first) and waits for it.
  void stop();

 private:
  void run(MonoTime first, MonoTime::duration period, const std::function<void()>& pass);

  Clock& m_clock;
  Logger& m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace lumo::base
