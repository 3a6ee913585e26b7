/*
 * Keeps the floating-window list, records caught button presses, publishes a worker's wake-up and
 * gates the notch input channel. The list is copied out under its lock, so callers work on a
 * snapshot that later registrations do not alter. Wake-ups and channel posts take effect only
 * after their one-time setup, ThreadWake::set and open_input.
 */
#include "surfaces/NotchShared.h"

#include <algorithm>

namespace lumo::surfaces {

void FloatWindows::register_window(FloatWindow window) {
  std::lock_guard lock(m_mutex);
  // Erasing and appending under one lock means no reader finds the label missing or listed twice.
  std::erase_if(m_windows, [&](const FloatWindow& w) { return w.label == window.label; });
  m_windows.push_back(std::move(window));
}

void FloatWindows::unregister(std::string_view label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_windows, [&](const FloatWindow& w) { return w.label == label; });
}

std::vector<FloatWindow> FloatWindows::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_windows;
}

std::optional<std::string> FloatWindows::label_of(NativeWindow handle) const {
  std::lock_guard lock(m_mutex);
  for (const FloatWindow& w : m_windows)
    if (w.handle == handle) return w.label;
  return std::nullopt;
}

std::uint64_t record_button_press(PointerButtonTable& table, std::uint8_t button, PressOwner owner,
                                  ScreenPoint point) {
  const int i = button_index(button);
  // Raised before it is stored, so the first press gets id 1.
  table.counter += 1;
  table.pending |= button_bit(i);
  table.raw[i].released = false;
  table.owner[i] = owner;
  table.press_id[i] = table.counter;
  table.press_point[i] = point;
  if (i == 0) table.drag = FloatDrag{};
  return table.counter;
}

bool ThreadWake::set(std::function<void()> wake) {
  std::lock_guard lock(m_set);
  if (m_ready.load(std::memory_order_acquire)) return false;
  m_wake = std::move(wake);
  // Stored last: the acquire load in wake() that sees true also sees the finished m_wake.
  m_ready.store(true, std::memory_order_release);
  return true;
}

void ThreadWake::wake() const {
  // Written once before the flag is raised and never again, so it is read without the lock.
  if (m_ready.load(std::memory_order_acquire) && m_wake) m_wake();
}

bool NotchShared::open_input() {
  // The exchange yields the old value, so only the first caller gets true.
  return !m_input_open.exchange(true);
}

void NotchShared::post_notch_input(NotchInputMessage message) {
  if (!m_input_open.load(std::memory_order_acquire)) return;
  // A closed channel means the input thread is gone: the message has no one to go to.
  (void)m_input.try_send(std::move(message));
}

}  // namespace lumo::surfaces
