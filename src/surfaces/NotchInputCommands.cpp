#include "surfaces/NotchInputCommands.h"

#include "platform/Desktop.h"
#include "surfaces/FloatInput.h"
#include "surfaces/NotchPointer.h"
#include "surfaces/NotchWatch.h"

namespace lumo::surfaces {

NotchInputCommands::NotchInputCommands(NotchShared& shared, const NotchState& state, DesktopOpener open)
    : m_shared(shared), m_state(state), m_desk(std::move(open)) {}

NotchInputCommands::~NotchInputCommands() = default;

bool NotchInputCommands::pointer_inside() {
  // Without a notch window there is nothing to ask the desktop; without a desktop, nothing to deny.
  if (!m_shared.notch_window.load()) return true;
  bool inside = true;
  // Without a desktop the default above stands.
  (void)m_desk.with([&](platform::Desktop& desk) { inside = pointer_in_notch(desk, m_shared, m_state); });
  return inside;
}

bool NotchInputCommands::float_move_start(NativeWindow window, std::uint64_t id) {
  bool started = false;
  // Without a desktop the default above stands.
  (void)m_desk.with(
      [&](platform::Desktop& desk) { started = surfaces::float_move_start(desk, m_shared, window, id); });
  return started;
}

bool NotchInputCommands::float_size_start(NativeWindow window, std::uint64_t id, std::int32_t dx, std::int32_t dy,
                                          double min_w, double min_h) {
  bool started = false;
  // Without a desktop the default above stands.
  (void)m_desk.with([&](platform::Desktop& desk) {
    started = start_float_resize(desk, m_shared, window, id, dx, dy, min_w, min_h);
  });
  return started;
}

void NotchInputCommands::restore_foreground_window(NativeWindow previous) {
  const NativeWindow notch = m_shared.notch_window.load();
  if (!previous || previous == notch || !notch) return;
  // Without a desktop there is no focus to hand back.
  (void)m_desk.with([&](platform::Desktop& desk) {
    // best effort: the window manager may refuse, and the user's next click decides anyway
    if (desk.active_window() == notch) (void)desk.give_foreground(previous);
  });
}

std::optional<records::R> NotchInputCommands::window_rect(NativeWindow window) {
  std::optional<records::R> rect;
  // Without a desktop the default above stands.
  (void)m_desk.with([&](platform::Desktop& desk) { rect = desk.window_rect(window); });
  return rect;
}

NativeWindow NotchInputCommands::foreground_window() {
  NativeWindow window{};
  // Without a desktop the default above stands.
  (void)m_desk.with([&](platform::Desktop& desk) { window = desk.active_window(); });
  return window;
}

void NotchInputCommands::raise_notch_and_bubble() {
  // Without a desktop there is nothing to raise.
  (void)m_desk.with([&](platform::Desktop& desk) { surfaces::raise_notch_and_bubble(desk, m_shared); });
}

}  // namespace lumo::surfaces
