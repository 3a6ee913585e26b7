// Channel<T>: a queue between threads. Senders push; one or more receivers pop in order.
// Closing wakes every waiter: receivers drain what is left and then see the end.
#pragma once

#include "base/Clock.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace lumo::base {

enum class SendResult { Sent, Full, Closed };

template <class T>
class Channel {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit Channel(std::size_t capacity = kUnbounded) : m_capacity(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while a bounded channel is full. False when the channel is closed (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(m_mutex);
    m_not_full.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
    if (m_closed) return false;
    m_items.push_back(std::move(value));
    m_not_empty.notify_one();
    return true;
  }

  // Never waits.
  SendResult try_send(T value) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return SendResult::Closed;
    if (m_items.size() >= m_capacity) return SendResult::Full;
    m_items.push_back(std::move(value));
    m_not_empty.notify_one();
    return SendResult::Sent;
  }

  // Puts all of `values` on the channel in order under one lock; never waits. Full when a bounded
  // channel has no room for all of them (then none is sent). Values given as a deque are taken
  // over whole when nothing is queued, so a burst costs no copy and no large block.
  template <class Values>
  SendResult try_send_all(Values&& values) {
    using Given = std::remove_cvref_t<Values>;
    static_assert(std::is_same_v<Given, std::vector<T>> || std::is_same_v<Given, std::deque<T>>);
    std::lock_guard lock(m_mutex);
    if (m_closed) return SendResult::Closed;
    if (m_capacity - m_items.size() < values.size()) return SendResult::Full;
    if (values.empty()) return SendResult::Sent;
    if constexpr (std::is_same_v<Given, std::deque<T>>) {
      if (m_items.empty()) {
        m_items.swap(values);
        m_not_empty.notify_one();
        return SendResult::Sent;
      }
    }
    for (T& value : values) m_items.push_back(std::move(value));
    m_not_empty.notify_one();
    return SendResult::Sent;
  }

  // Waits for a value; nullopt once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(m_mutex);
    m_not_empty.wait(lock, [&] { return m_closed || !m_items.empty(); });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(m_mutex);
    return pop_locked();
  }

  // Everything queued now, in order, taken under one lock without a copy; never waits.
  std::deque<T> try_recv_all() {
    std::deque<T> values;
    std::lock_guard lock(m_mutex);
    if (m_items.empty()) return values;
    values.swap(m_items);
    m_not_full.notify_all();
    return values;
  }

  // Waits for a value until the monotonic `deadline` of `clock`; nullopt on time-out or when closed
  // and empty (closed() tells which).
  std::optional<T> recv_until(Clock& clock, MonoTime deadline) {
    std::unique_lock lock(m_mutex);
    while (!m_closed && m_items.empty()) {
      if (clock.wait_until(m_not_empty, lock, deadline) == std::cv_status::timeout && m_items.empty())
        return std::nullopt;
    }
    return pop_locked();
  }

  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_not_empty.notify_all();
    m_not_full.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (m_items.empty()) return std::nullopt;
    T value = std::move(m_items.front());
    m_items.pop_front();
    m_not_full.notify_one();
    return value;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_not_empty;
  std::condition_variable m_not_full;
  std::deque<T> m_items;
  std::size_t m_capacity;
  bool m_closed = false;
};

}  // namespace lumo::base
