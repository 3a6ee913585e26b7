/*
 * Each event takes the next sequence number and a thread of its own that waits out the delay; the
 * thread saves only if its number is still the newest. The mutex guards the stop flag and the list
 * of waiting threads. The save callback runs on the waiting thread, with the mutex released.
 */
#include "harness/HubFrameSaves.h"

#include "base/Thread.h"

namespace lumo::harness {

HubFrameSaves::HubFrameSaves(base::Clock& clock, base::Logger& log, std::function<void()> save_frame)
    : m_clock(clock), m_log(log), m_save_frame(std::move(save_frame)) {}

HubFrameSaves::~HubFrameSaves() {
  {
    // Set under the mutex, so a thread between its check of the flag and its wait can't miss the
    // notification.
    std::lock_guard guard(m_mutex);
    m_stopping = true;
  }
  m_stop_cv.notify_all();
  join();
}

void HubFrameSaves::schedule_hub_frame_save() {
  // fetch_add gives the old value, so the first event gets 1, which matches m_sequence until
  // another event comes.
  const std::uint64_t mine = m_sequence.fetch_add(1) + 1;
  const base::MonoTime deadline = m_clock.mono_now() + kSettle;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = base::spawn_named(
      "lumo-hub-frame",
      [this, mine, deadline, done] {
        wait_then_save(mine, deadline);
        done->store(true);
      },
      m_log);
  std::vector<std::thread> finished;
  {
    std::lock_guard guard(m_mutex);
    // Threads of earlier events that have ended are joined here, so a long drag keeps no pile.
    std::erase_if(m_waiters, [&](Waiter& waiter) {
      if (!waiter.done->load()) return false;
      finished.push_back(std::move(waiter.thread));
      return true;
    });
    m_waiters.push_back({std::move(thread), std::move(done)});
  }
  for (std::thread& ended : finished)
    ended.join();
}

void HubFrameSaves::join() {
  std::vector<Waiter> waiters;
  {
    std::lock_guard guard(m_mutex);
    // Swapped out so the joins run without the mutex: a waiting thread needs it to finish, and
    // holding it here would deadlock.
    waiters.swap(m_waiters);
  }
  for (Waiter& waiter : waiters)
    waiter.thread.join();
}

void HubFrameSaves::wait_then_save(std::uint64_t mine, base::MonoTime deadline) {
  {
    std::unique_lock lock(m_mutex);
    while (!m_stopping && m_clock.mono_now() < deadline)
      m_clock.wait_until(m_stop_cv, lock, deadline);
    if (m_stopping) return;
  }
  // In a burst of three events, threads 1 and 2 find 3 here and end without saving.
  if (m_sequence.load() == mine) m_save_frame();
}

}  // namespace lumo::harness
