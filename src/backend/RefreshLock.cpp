#include "backend/RefreshLock.h"

#include "base/Runtime.h"

namespace lumo::backend {

RefreshLock::Hold& RefreshLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    m_lock = other.m_lock;
    other.m_lock = nullptr;
  }
  return *this;
}

void RefreshLock::Hold::release() {
  if (RefreshLock* lock = m_lock) {
    m_lock = nullptr;
    lock->release();
  }
}

void RefreshLock::acquire(Waiter waiter) {
  {
    std::lock_guard guard(m_mutex);
    if (m_held) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
    m_held = true;
  }
  waiter(Hold(this));
}

void RefreshLock::release() {
  Waiter next;
  {
    std::lock_guard guard(m_mutex);
    if (m_waiters.empty()) {
      m_held = false;
      return;
    }
    // The lock passes straight to the next waiter; it stays held.
    next = std::move(m_waiters.front());
    m_waiters.pop_front();
  }
  m_runtime.post([this, next = std::move(next)]() mutable { next(Hold(this)); });
}

}  // namespace lumo::backend
