/*
 * Runs delayed passes on one worker thread, which sleeps until the front of m_due is due. The
 * mutex guards the queue, the stop flag and the generation; a pass itself runs with it released,
 * so schedule, cancel and stop can come in meanwhile.
 */
#include "app/HubReveal.h"

#include "base/Thread.h"

#include <chrono>

namespace lumo::app {

using namespace std::chrono_literals;

void HubReveal::schedule(Pass refocus) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  ++m_generation;
  const base::MonoTime now = m_clock.mono_now();
  m_due.clear();
  // Both times count from the same `now`, which keeps the queue in time order; run() looks only at
  // its front.
  m_due.emplace_back(now + 100ms, refocus);
  m_due.emplace_back(now + 350ms, std::move(refocus));
  if (!m_thread.joinable())
    m_thread = base::spawn_named(
        "hub-reveal", [this] { run(); }, m_log);
  m_wake.notify_all();
}

void HubReveal::cancel() {
  std::lock_guard lock(m_mutex);
  ++m_generation;
  m_due.clear();
}

void HubReveal::stop() {
  std::thread thread;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    ++m_generation;
    m_due.clear();
    // Moved out so the join happens without the mutex, which run() needs in order to see m_stopped
    // and return. A second stop finds no thread to join.
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void HubReveal::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopped) {
    if (m_due.empty()) {
      m_wake.wait(lock);
      continue;
    }
    if (m_clock.mono_now() < m_due.front().first) {
      m_clock.wait_until(m_wake, lock, m_due.front().first);
      // Back to the top after any wake, since the queue may have been replaced or emptied, or the
      // stop set.
      continue;
    }
    Pass pass = std::move(m_due.front().second);
    m_due.pop_front();
    // Taken under the same lock as the pass. If it is 5 here and a cancel makes it 6, still_wanted
    // returns false.
    const std::uint64_t generation = m_generation;
    auto still_wanted = [this, generation] {
      std::lock_guard wanted_lock(m_mutex);
      return m_generation == generation;
    };
    // The pass asks the shell, which may wait for the window thread: never under the lock.
    lock.unlock();
    pass(still_wanted);
    lock.lock();
  }
}

}  // namespace lumo::app
