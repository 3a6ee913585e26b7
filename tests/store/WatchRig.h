// Helpers for the watcher tests: a fake clock that tells when the debounce loop waits again, and
// a sink that records the events sent to the windows.
#pragma once

#include "FakeClock.h"
#include "store/EventSink.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::store {

// A FakeClock that counts timed waits, so a test knows the loop has taken in what was sent and
// is waiting again before it moves time.
class WaitCountingClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return fake.wall_now(); }
  base::MonoTime mono_now() const override { return fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { fake.sleep_for(duration); }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    {
      std::lock_guard guard(m_mutex);
      ++m_waits;
    }
    m_waited.notify_all();
    return fake.wait_until(cv, lock, deadline);
  }
  // Waits (for real, bounded) until `more` further timed waits have begun.
  bool wait_for_more_waits(int more = 2) {
    std::unique_lock lock(m_mutex);
    int target = m_waits + more;
    return m_waited.wait_for(lock, std::chrono::seconds(20), [&] { return m_waits >= target; });
  }
  void advance(std::chrono::nanoseconds by) { fake.advance(by); }

  lumo::testing::FakeClock fake;

 private:
  std::mutex m_mutex;
  std::condition_variable m_waited;
  int m_waits = 0;
};

class RecordingSink final : public EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
    m_changed.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  bool wait_for(const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>& done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_events); });
  }
  bool wait_for_count(std::size_t count) {
    return wait_for([&](const auto& events) { return events.size() >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace lumo::store
