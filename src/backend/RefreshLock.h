// The lock that one token refresh holds from start to end, so refreshes never overlap. It is
// asynchronous: a task that finds it held leaves a continuation and returns, and the continuation
// runs on a runtime worker when the lock comes to it, in the order they came.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace lumo::base {
class Runtime;
}

namespace lumo::backend {

class RefreshLock {
 public:
  // Holding the lock; dropping it (or release()) lets the next waiter in.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void release();

   private:
    friend class RefreshLock;
    explicit Hold(RefreshLock* lock) : m_lock(lock) {}
    RefreshLock* m_lock = nullptr;
  };
  using Waiter = std::move_only_function<void(Hold)>;

  // `runtime` runs the waiters that had to wait; it must outlive this lock.
  explicit RefreshLock(base::Runtime& runtime) : m_runtime(runtime) {}
  RefreshLock(const RefreshLock&) = delete;
  RefreshLock& operator=(const RefreshLock&) = delete;

  // Runs `waiter` with the lock: at once on this thread when the lock is free, else later.
  void acquire(Waiter waiter);

 private:
  void release();

  base::Runtime& m_runtime;
  std::mutex m_mutex;
  bool m_held = false;
  std::deque<Waiter> m_waiters;
};

}  // namespace lumo::backend
