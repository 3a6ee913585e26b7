#include "platform/detail/X11SideButtons.h"

namespace lumo::platform::detail {

X11SideButtons& X11SideButtons::get() {
  // Never destroyed: a hook thread may still ask while the process ends.
  static auto* relay = new X11SideButtons();
  return *relay;
}

bool X11SideButtons::attach_watch(SideButtonWatch& watch) {
  std::lock_guard lock(m_mutex);
  if (m_watch) return false;
  m_watch = &watch;
  m_raw.store(0, std::memory_order_relaxed);
  m_watching.store(true, std::memory_order_relaxed);
  watch.hold_own_grab(m_hosts == 0);
  return true;
}

void X11SideButtons::detach_watch(SideButtonWatch& watch) {
  std::lock_guard lock(m_mutex);
  if (m_watch != &watch) return;
  watch.hold_own_grab(false);
  m_watch = nullptr;
  m_watching.store(false, std::memory_order_relaxed);
}

void X11SideButtons::attach_host() {
  std::lock_guard lock(m_mutex);
  if (m_hosts++ == 0 && m_watch) m_watch->hold_own_grab(false);
}

void X11SideButtons::detach_host() {
  std::lock_guard lock(m_mutex);
  if (m_hosts > 0 && --m_hosts == 0 && m_watch) m_watch->hold_own_grab(true);
}

std::optional<HookVerdict> X11SideButtons::side_button(ButtonAction action, int side, bool synthetic) {
  std::lock_guard lock(m_mutex);
  if (!m_watch) return std::nullopt;
  return m_watch->side_button(action, side, synthetic);
}

std::optional<std::uint8_t> X11SideButtons::raw_buttons() const {
  if (!m_watching.load(std::memory_order_relaxed)) return std::nullopt;
  return m_raw.load(std::memory_order_relaxed);
}

}  // namespace lumo::platform::detail
