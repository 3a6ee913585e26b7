#include "platform/RunningTurn.h"

namespace lumo::platform {

void StopSignal::notify() {
  std::function<void()> callback;
  {
    std::lock_guard guard(m_mutex);
    if (m_blocked > m_wakeups) {
      ++m_wakeups;
      m_cv.notify_all();  // the woken waiter that finds a wake-up takes it; the others wait on
    } else if (m_callback) {
      callback = std::exchange(m_callback, nullptr);
    } else {
      m_kept = true;
    }
  }
  if (callback) callback();
}

bool StopSignal::wait_until(base::Clock& clock, base::MonoTime deadline) {
  std::unique_lock lock(m_mutex);
  if (m_kept) {
    m_kept = false;
    return true;
  }
  ++m_blocked;
  while (true) {
    if (m_wakeups > 0) {
      --m_wakeups;
      --m_blocked;
      return true;
    }
    if (clock.mono_now() >= deadline) {
      --m_blocked;
      return false;
    }
    clock.wait_until(m_cv, lock, deadline);
  }
}

bool StopSignal::try_take() {
  std::lock_guard guard(m_mutex);
  return std::exchange(m_kept, false);
}

void StopSignal::async_wait(std::function<void()> on_notified) {
  {
    std::lock_guard guard(m_mutex);
    if (!m_kept) {
      m_callback = std::move(on_notified);
      return;
    }
    m_kept = false;
  }
  on_notified();
}

std::string RunningTurn::work_folder() const {
  std::lock_guard guard(m_folder_mutex);
  return m_work_folder;
}

void RunningTurn::set_work_folder(std::string folder) {
  std::lock_guard guard(m_folder_mutex);
  m_work_folder = std::move(folder);
}

bool ready_for_request(RunningTurn* turn) {
  if (!turn) return true;
  if (auto work = turn->before_request.get()) (*work)();
  return !turn->stop_requested.load();
}

bool RunningTurn::set_once(std::atomic<std::uint64_t>& field, std::uint64_t at_ms) {
  // Once set, a plain read answers: the sink asks on every item an agent streams, and a
  // compare-and-swap would write the shared field each time.
  if (field.load() != 0) return false;
  std::uint64_t expected = 0;
  return field.compare_exchange_strong(expected, at_ms);
}

}  // namespace lumo::platform
