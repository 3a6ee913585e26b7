#include "surfaces/NotchInputCommands.h"

#include "platform/Desktop.h"
#include "surfaces/FloatInput.h"
#include "surfaces/NotchPointer.h"

namespace lumo::surfaces {

NotchInputCommands::NotchInputCommands(NotchShared& shared, const NotchState& state, DesktopOpener open)
    : m_shared(shared), m_state(state), m_open(std::move(open)) {}

NotchInputCommands::~NotchInputCommands() = default;

platform::Desktop* NotchInputCommands::desk() {
  if (!m_desk && m_open) {
    auto opened = m_open();
    if (opened) m_desk = std::move(*opened);
  }
  return m_desk.get();
}

bool NotchInputCommands::pointer_inside() {
  // Without a notch window there is nothing to ask the desktop.
  if (!m_shared.notch_window.load()) return true;
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  return !d || pointer_in_notch(*d, m_shared, m_state);
}

bool NotchInputCommands::float_move_start(NativeWindow window, std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  return d && surfaces::float_move_start(*d, m_shared, window, id);
}

bool NotchInputCommands::float_size_start(NativeWindow window, std::uint64_t id, std::int32_t dx, std::int32_t dy,
                                          double min_w, double min_h) {
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  return d && start_float_resize(*d, m_shared, window, id, dx, dy, min_w, min_h);
}

void NotchInputCommands::restore_foreground_window(NativeWindow previous) {
  const NativeWindow notch = m_shared.notch_window.load();
  if (!previous || previous == notch) return;
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  if (!d || !notch || d->active_window() != notch) return;
  // best effort: the window manager may refuse, and the user's next click decides anyway
  (void)d->give_foreground(previous);
}

std::optional<records::R> NotchInputCommands::window_rect(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  if (!d) return std::nullopt;
  return d->window_rect(window);
}

NativeWindow NotchInputCommands::foreground_window() {
  std::lock_guard lock(m_mutex);
  platform::Desktop* d = desk();
  return d ? d->active_window() : NativeWindow{};
}

}  // namespace lumo::surfaces
