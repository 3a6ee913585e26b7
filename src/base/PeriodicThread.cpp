/*
 * Runs a callback on its own thread, sleeping on a condition variable between passes; one mutex
 * guards the stop flag and the thread handle.
 */
#include "base/PeriodicThread.h"

#include "base/Thread.h"

#include <utility>

namespace lumo::base {

void PeriodicThread::start(std::string name, MonoTime::duration period, std::function<void()> pass) {
  std::lock_guard guard(m_mutex);
  if (m_thread.joinable()) return;
  m_stopping = false;
  // Timed from here, not from when the thread gets going: time that passes in between counts.
  const MonoTime first = m_clock.mono_now() + period;
  m_thread = spawn_named(
      std::move(name), [this, first, period, pass = std::move(pass)] { run(first, period, pass); }, m_log);
}

void PeriodicThread::stop() {
  std::thread ending;
  {
    std::lock_guard guard(m_mutex);
    m_stopping = true;
    // Moved out so that the join happens without the lock, which run() needs to see the flag.
    // `pass` must not call stop(), as a thread can't join itself.
    ending = std::move(m_thread);
  }
  m_wake.notify_all();
  if (ending.joinable()) ending.join();
}

void PeriodicThread::run(MonoTime first, MonoTime::duration period, const std::function<void()>& pass) {
  MonoTime next = first;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      while (!m_stopping && m_clock.mono_now() < next) m_clock.wait_until(m_wake, lock, next);
      if (m_stopping) return;
    }
    pass();
    // With a 10 s period and a 3 s pass, passes start 13 s apart.
    next = m_clock.mono_now() + period;
  }
}

}  // namespace lumo::base
