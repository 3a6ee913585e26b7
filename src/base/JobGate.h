// Jobs started on other threads against their owner's end: a job that starts after close() does
// nothing, and close() waits for those under way. Owners share it with their jobs (by shared_ptr),
// so a job that starts late touches nothing of an owner that is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumo::base {

class JobGate {
 public:
  // Runs `work` unless the gate closed; true when it ran.
  template <class Work>
  bool run(Work&& work) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return false;
      ++m_running;
    }
    // Counted out however the work ends.
    struct Leave {
      JobGate& gate;
      ~Leave() {
        std::lock_guard lock(gate.m_mutex);
        --gate.m_running;
        gate.m_idle.notify_all();
      }
    } leave{*this};
    work();
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  // No job starts after this; waits for those under way.
  void close() {
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_idle.wait(lock, [this] { return m_running == 0; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  std::size_t m_running = 0;
  bool m_closed = false;
};

}  // namespace lumo::base
