#include "FakeClock.h"

#include <numeric>

namespace lumo::testing {

FakeClock::FakeClock(std::uint64_t start_unix_ms) : m_wall(std::chrono::milliseconds(start_unix_ms)) {}

WallTime FakeClock::wall_now() const {
  std::lock_guard guard(m_mutex);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(m_wall));
}

MonoTime FakeClock::mono_now() const {
  std::lock_guard guard(m_mutex);
  return MonoTime(std::chrono::duration_cast<MonoTime::duration>(m_mono));
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  {
    std::lock_guard guard(m_mutex);
    m_sleeps.push_back(duration);
  }
  advance(duration);
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard guard(m_mutex);
  m_wall += duration;
  m_mono += duration;
}

void FakeClock::set_wall(std::uint64_t unix_ms) {
  std::lock_guard guard(m_mutex);
  m_wall = std::chrono::milliseconds(unix_ms);
}

std::chrono::nanoseconds FakeClock::slept() const {
  std::lock_guard guard(m_mutex);
  return std::accumulate(m_sleeps.begin(), m_sleeps.end(), std::chrono::nanoseconds(0));
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  std::lock_guard guard(m_mutex);
  return m_sleeps;
}

std::uint64_t FakeClock::waits() const {
  return m_waits.load();
}

std::cv_status FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                     MonoTime deadline) {
  m_waits.fetch_add(1);
  // Waits in short real slices and looks at the fake time after each, so a waiter notices
  // advance() promptly without the clock keeping pointers to waiters that may be gone.
  if (mono_now() >= deadline) return std::cv_status::timeout;
  if (cv.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::no_timeout)
    return std::cv_status::no_timeout;
  return mono_now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

}  // namespace lumo::testing
