#include "surfaces/NotchPointer.h"

#include "platform/Desktop.h"
#include "records/WindowPlacement.h"
#include "surfaces/NotchState.h"
#include "surfaces/WatchValues.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace lumo::surfaces {

namespace {

using platform::HookVerdict;
using platform::PointerAction;

// How far the pointer may have moved since the taskbar watch last looked for its look to count.
constexpr std::int32_t kPointerSlack = 6;
// How long the notch window's scale is kept before it is read again, in ms.
constexpr std::uint64_t kScaleLife = 2000;

bool near_point(ScreenPoint a, ScreenPoint b) {
  return std::abs(static_cast<std::int64_t>(a.x) - b.x) <= kPointerSlack &&
         std::abs(static_cast<std::int64_t>(a.y) - b.y) <= kPointerSlack;
}

// The first pending button, in button order, whose press a floating window owns.
std::optional<int> float_owned_button(const PointerButtonTable& table) {
  for (int i = 0; i < kButtonCount; ++i)
    if ((table.pending & button_bit(i)) && table.owner[i].kind == PressOwnerKind::Float) return i;
  return std::nullopt;
}

bool forwarded_to_float(std::uint8_t button) {
  return button == kLeftButton || button == kRightButton || button == kMiddleButton;
}

}  // namespace

double window_scale(platform::Desktop& desk, NativeWindow window) {
  auto monitor = desk.monitor_of(window);
  if (!monitor || !(monitor->scale > 0) || !std::isfinite(monitor->scale)) return 1.0;
  return monitor->scale;
}

std::optional<LocalPoint> local_point(platform::Desktop& desk, NativeWindow window, double scale, ScreenPoint point) {
  if (!window) return std::nullopt;
  auto rect = desk.window_rect(window);
  if (!rect) return std::nullopt;
  if (!(scale > 0)) scale = 1.0;
  return LocalPoint{(point.x - rect->x) / scale, (point.y - rect->y) / scale};
}

bool pointer_in_notch(platform::Desktop& desk, const NotchShared& shared, const NotchState& state) {
  const ScreenPoint pointer = desk.pointer().value_or(ScreenPoint{});
  const NativeWindow notch = shared.notch_window.load();
  if (!notch) return true;
  auto local = local_point(desk, notch, window_scale(desk, notch), pointer);
  if (!local) return true;
  return state.in_notch_areas(local->x, local->y);
}

std::optional<NativeWindow> float_window_at(platform::Desktop& desk, NotchShared& shared, const WatchValues& watch,
                                            std::optional<NativeWindow> owner, ScreenPoint point) {
  if (owner) return owner;
  const WindowUnderPointer under = watch.window_under_pointer();
  if (!under.window || !near_point(under.pointer, point)) return std::nullopt;
  return shared.float_windows.with([&](const std::vector<FloatWindow>& windows) -> std::optional<NativeWindow> {
    for (const FloatWindow& w : windows) {
      if (w.handle != under.window) continue;
      if (!desk.window_visible(w.handle)) return std::nullopt;
      // The frame's width (the border the window manager draws around the client area): a
      // press there is the window manager's, for moving or resizing.
      std::int32_t frame = 0;
      auto outer = desk.window_rect(w.handle);
      auto client = desk.client_rect(w.handle);
      if (outer && client && client->x > outer->x) frame = client->x - outer->x;
      const records::R inner{w.x + frame, w.y + frame, w.width - 2 * frame, w.height - 2 * frame};
      if (inner.w <= 0 || inner.h <= 0 || !records::rect_contains(inner, point.x, point.y)) return std::nullopt;
      return w.handle;
    }
    return std::nullopt;
  });
}

double NotchMouseHook::notch_scale() {
  const std::uint64_t now = m_parts.state.clock().now_stamp();
  if (m_scale_read == 0 || now - m_scale_read >= kScaleLife) {
    m_scale = window_scale(m_parts.desk, m_parts.shared.notch_window.load());
    m_scale_read = now;
  }
  return m_scale;
}

HookVerdict NotchMouseHook::pointer_input(const platform::PointerInput& input) {
  switch (input.action) {
    case PointerAction::Move:
      return moved(input.point);
    case PointerAction::Up:
      return released(input.button, input.point);
    case PointerAction::Down:
    case PointerAction::Wheel:
    case PointerAction::HWheel:
      // Taps of a pen or on a touch screen are never the notch's.
      if (input.pen_or_touch) return HookVerdict::Pass;
      return pressed(input);
  }
  return HookVerdict::Pass;
}

HookVerdict NotchMouseHook::moved(ScreenPoint point) {
  NotchShared& shared = m_parts.shared;
  const WatchValues& watch = m_parts.watch;
  // The taskbar watch sleeps longer while the pointer is far from everything: a move into the
  // bar's zone or onto a floating window wakes it at once.
  if (!watch.near()) {
    auto zone = watch.proximity_zone();
    if ((zone && records::rect_contains(*zone, point.x, point.y)) || watch.float_rects_contain(point)) shared.watch_wake.wake();
  }
  // A button held on a floating window: the move may drag it.
  std::optional<NativeWindow> dragged = shared.buttons.with([](PointerButtonTable& table) -> std::optional<NativeWindow> {
    if (auto i = float_owned_button(table)) return table.owner[*i].window;
    return std::nullopt;
  });
  if (dragged) shared.post_notch_input(FloatDragStep{*dragged, point});
  return HookVerdict::Pass;
}

NotchMouseHook::Target NotchMouseHook::target_at(ScreenPoint point, std::optional<LocalPoint>& local) {
  const WatchValues& watch = m_parts.watch;
  NotchState& state = m_parts.state;
  if (watch.suppressed() || watch.covered()) return Target::None;
  if (!state.areas_current(state.clock().now_stamp())) return Target::None;
  if (!near_point(watch.pointer(), point)) return Target::None;

  platform::Desktop& desk = m_parts.desk;
  const NativeWindow notch = m_parts.shared.notch_window.load();
  if (notch) {
    local = local_point(desk, notch, notch_scale(), point);
    if (local && desk.window_visible(notch) && state.in_hit_areas(local->x, local->y)) return Target::Bar;
  }
  const NativeWindow bubble = m_parts.shared.bubble_window.load();
  if (bubble && desk.window_visible(bubble)) {
    auto rect = desk.window_rect(bubble);
    if (rect && records::rect_contains(*rect, point.x, point.y)) return Target::Bubble;
  }
  return Target::None;
}

HookVerdict NotchMouseHook::pressed(const platform::PointerInput& input) {
  NotchShared& shared = m_parts.shared;
  // While the bar's menu is open, every press goes where it would go without the notch.
  if (shared.menu_open.load()) return HookVerdict::Pass;

  std::optional<LocalPoint> local;
  switch (target_at(input.point, local)) {
    case Target::Bar:
      if (input.action == PointerAction::Wheel) {
        shared.post_notch_input(NotchPointer{PointerKind::Wheel, 0, input.delta, local->x, local->y});
      } else if (input.action == PointerAction::Down) {
        shared.buttons.with([&](PointerButtonTable& table) {
          // The press is the bar's own: nothing here asks for its id.
          (void)record_button_press(table, input.button, PressOwner{PressOwnerKind::Bar, {}}, input.point);
        });
        // The middle and extra buttons are the bar's too, but its page has no use for them.
        if (input.button == kLeftButton || input.button == kRightButton)
          shared.post_notch_input(NotchPointer{PointerKind::Down, input.button, 0, local->x, local->y});
      }
      return HookVerdict::Swallow;
    case Target::Bubble:
      // The bubble's click is decided at the release; its wheel goes nowhere.
      if (input.action == PointerAction::Down) {
        shared.buttons.with([&](PointerButtonTable& table) {
          // The same for the bubble's.
          (void)record_button_press(table, input.button, PressOwner{PressOwnerKind::Bubble, {}}, input.point);
        });
      }
      return HookVerdict::Swallow;
    case Target::None:
      break;
  }
  // Floating windows scroll as any window does.
  if (input.action != PointerAction::Down) return HookVerdict::Pass;
  return pressed_on_float(input);
}

HookVerdict NotchMouseHook::pressed_on_float(const platform::PointerInput& input) {
  NotchShared& shared = m_parts.shared;
  std::optional<NativeWindow> owner = shared.buttons.with([](PointerButtonTable& table) -> std::optional<NativeWindow> {
    if (auto i = float_owned_button(table)) return table.owner[*i].window;
    return std::nullopt;
  });
  std::optional<NativeWindow> window = float_window_at(m_parts.desk, shared, m_parts.watch, owner, input.point);
  if (!window) return HookVerdict::Pass;
  const std::uint64_t id = shared.buttons.with([&](PointerButtonTable& table) {
    return record_button_press(table, input.button, PressOwner{PressOwnerKind::Float, *window}, input.point);
  });
  if (forwarded_to_float(input.button))
    shared.post_notch_input(FloatPointer{PointerKind::Down, input.button, *window, input.point, id});
  return HookVerdict::Swallow;
}

HookVerdict NotchMouseHook::released(std::uint8_t button, ScreenPoint point) {
  NotchShared& shared = m_parts.shared;
  const int i = button_index(button);
  struct Caught {
    PressOwner owner;
    std::uint64_t press_id = 0;
  };
  std::optional<Caught> caught = shared.buttons.with([&](PointerButtonTable& table) -> std::optional<Caught> {
    const bool was_pending = (table.pending & button) != 0;
    table.pending = static_cast<std::uint8_t>(table.pending & ~button);
    table.raw[i].released = false;
    // A release whose press was not caught belongs to whoever got the press.
    if (!was_pending) return std::nullopt;
    if (table.drag.mode != FloatDragMode::None && table.drag.id == table.press_id[i]) table.drag = FloatDrag{};
    return Caught{table.owner[i], table.press_id[i]};
  });
  if (!caught) return HookVerdict::Pass;

  switch (caught->owner.kind) {
    case PressOwnerKind::Bar:
      if (button == kLeftButton || button == kRightButton) {
        // The release may lie far outside the bar: it still ends the bar's press.
        if (auto local = local_point(m_parts.desk, shared.notch_window.load(), notch_scale(), point))
          shared.post_notch_input(NotchPointer{PointerKind::Up, button, 0, local->x, local->y});
      }
      break;
    case PressOwnerKind::Bubble:
      if (button == kLeftButton) shared.post_notch_input(BubbleClick{point});
      break;
    case PressOwnerKind::Float:
      if (forwarded_to_float(button))
        shared.post_notch_input(FloatPointer{PointerKind::Up, button, caught->owner.window, point, caught->press_id});
      break;
  }
  return HookVerdict::Swallow;
}

void NotchMouseHook::raw_buttons(std::uint8_t down, std::uint8_t up) {
  PointerButtons& buttons = m_parts.shared.buttons;
  if (down) buttons.raw_button_mask.fetch_or(down);
  if (up) buttons.raw_button_mask.fetch_and(static_cast<std::uint8_t>(~up));
  const std::uint64_t now = m_parts.state.clock().now_stamp();
  buttons.with([&](PointerButtonTable& table) {
    for (int i = 0; i < kButtonCount; ++i) {
      const std::uint8_t bit = button_bit(i);
      if (!(table.pending & bit) || !((down | up) & bit)) continue;
      table.raw[i] = RawTransition{(up & bit) != 0, now};
    }
  });
}

}  // namespace lumo::surfaces
