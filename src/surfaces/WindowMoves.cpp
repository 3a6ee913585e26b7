/*
 * Each move here follows one path: the monitors come from the shared desktop and the window's
 * present frame from the shell, the rules of WindowFrames turn them into a rectangle in physical
 * pixels, and set_window_rect_dpi hands that to the shell. Saving runs the other way, from the
 * measured frame back to logical pixels. The state changed here is the map of noted frames,
 * guarded by m_mutex: a hub frame can be saved only after note_frame_event has recorded the same
 * frame for that label.
 */
#include "surfaces/WindowMoves.h"

#include "shell/Shell.h"
#include "surfaces/NotchState.h"
#include "surfaces/SharedDesktop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

namespace lumo::surfaces {

namespace {

records::R outer_rect(const shell::WindowFrame& frame) {
  return {frame.x, frame.y, frame.outer_width, frame.outer_height};
}

// What the frame adds to the page area: the outer minus the client width and height, physical
// pixels.
std::pair<std::int32_t, std::int32_t> frame_border(const shell::WindowFrame& frame) {
  // Clamped at 0, so a frame reported smaller than its client area adds nothing instead of
  // shrinking the window.
  return {std::max(0, frame.outer_width - frame.inner_width), std::max(0, frame.outer_height - frame.inner_height)};
}

}  // namespace

std::optional<platform::MonitorInfo> WindowMoves::notch_monitor(
    const std::vector<platform::MonitorInfo>& monitors) const {
  const std::optional<NotchPlacement> placed = m_parts.notch.placed();
  if (!placed) return std::nullopt;
  // Looked up in the caller's list, so a bar whose monitor finds no match there counts as having
  // none.
  const platform::MonitorInfo* monitor = pick_monitor(monitors, placed->monitor, placed->monitor_rect);
  if (!monitor) return std::nullopt;
  return *monitor;
}

std::vector<platform::MonitorInfo> WindowMoves::monitors() { return m_parts.desk.monitors(); }

void WindowMoves::set_window_rect_dpi(std::string_view label, const records::R& rect) {
  // best effort: a window that cannot be moved opens where the window manager puts it
  (void)m_parts.shell.set_window_rect(label, rect.x, rect.y, rect.w, rect.h);
}

void WindowMoves::center_window_on_monitor(std::string_view label, double w, double h) {
  const std::vector<platform::MonitorInfo> monitors = m_parts.desk.monitors();
  // One monitor list serves both the notch look-up and its fallbacks, so the two can't disagree
  // about which monitors exist.
  const std::optional<platform::MonitorInfo> target = dialog_monitor(monitors, notch_monitor(monitors));
  if (!target) return;
  auto frame = m_parts.shell.window_frame(label);
  if (!frame) return;
  // The border is measured at the window's present scale, which may differ from the target
  // monitor's, so that scale is passed along: 20 px at scale 2 count as 10 logical pixels.
  const auto [frame_w, frame_h] = frame_border(*frame);
  set_window_rect_dpi(label, centered_window_rect(*target, w, h, frame_w, frame_h, frame->scale));
}

bool WindowMoves::focus_window_or_flash(std::string_view label) {
  shell::Shell& shell = m_parts.shell;
  // Shown, and restored when minimized; the window manager is asked for the focus too.
  if (!shell.show_window(label) || !shell.focus_window(label)) return false;
  auto handle = shell.native_window(label);
  if (!handle) return false;
  const platform::NativeWindow window{*handle};
  // Stays false when the desktop can't be reached and the callback doesn't run. A window that is
  // already active isn't asked for again, because the || stops at the first test.
  bool focused = false;
  const bool reached = m_parts.desk.with([&](platform::Desktop& desk) {
    focused = desk.active_window() == window || desk.give_foreground(window);
    // Refused: its task-list entry flags it until the user switches to it.
    if (!focused) desk.demand_attention(window);
  });
  return reached && focused;
}

void WindowMoves::place_float_window(std::string_view label, const nlohmann::ordered_json* saved, double w,
                                     double h) {
  const FloatFrame frame = read_float_frame(saved);
  if (auto rect = float_frame_rect(frame, w, h, m_parts.desk.monitors())) set_window_rect_dpi(label, *rect);
}

nlohmann::ordered_json WindowMoves::set_float_window_position(std::string_view label, double x, double y) {
  std::optional<records::R> rect;
  // A frame that can't be read leaves `rect` empty, which makes float_window_position fall back to
  // the page's x and y.
  if (auto frame = m_parts.shell.window_frame(label)) rect = outer_rect(*frame);
  return float_window_position(rect, m_parts.desk.monitors(), x, y);
}

HubFrame WindowMoves::read_hub_frame(const nlohmann::ordered_json* saved) {
  return surfaces::read_hub_frame(saved, m_parts.desk.monitors());
}

void WindowMoves::apply_hub_frame(std::string_view label, const HubFrame& hub) {
  if (!hub.valid) return;
  // The scale of the monitor the frame's corner lies on (logical rectangles), else the first's.
  double scale = 1.0;
  const std::vector<platform::MonitorInfo> monitors = m_parts.desk.monitors();
  if (!monitors.empty()) scale = usable_scale(monitors.front().scale);
  // Logical rectangles of monitors with different scales can overlap: one 1920 px wide at scale 1
  // covers 0 to 1920, while a neighbour starting at pixel 1920 with scale 2 begins at 960. The
  // first match in list order wins. Right and bottom edges are exclusive, so a corner on a shared
  // edge belongs to the next monitor.
  for (const platform::MonitorInfo& monitor : monitors) {
    const double s = usable_scale(monitor.scale);
    const double mx = monitor.rect.x / s, my = monitor.rect.y / s;
    if (hub.x >= mx && hub.x < mx + monitor.rect.w / s && hub.y >= my && hub.y < my + monitor.rect.h / s) {
      scale = s;
      break;
    }
  }
  std::int32_t frame_w = 0, frame_h = 0;
  if (auto frame = m_parts.shell.window_frame(label)) std::tie(frame_w, frame_h) = frame_border(*frame);
  // The saved size is the client area, so it is scaled first and the border, already physical, is
  // added unscaled: 800 at scale 1.5 gives 1200, and a 20 px border makes 1220. The sum below is
  // done in double because a saturated size plus a border could overflow 32 bits.
  const std::int32_t inner_w = saturate_i32(nearest(hub.w * scale));
  const std::int32_t inner_h = saturate_i32(nearest(hub.h * scale));
  set_window_rect_dpi(label, {saturate_i32(nearest(hub.x * scale)), saturate_i32(nearest(hub.y * scale)),
                              saturate_i32(static_cast<double>(inner_w) + frame_w),
                              saturate_i32(static_cast<double>(inner_h) + frame_h)});
}

void WindowMoves::note_frame_event(std::string_view label) {
  // Read before the lock is taken, so the shell isn't called while m_mutex is held. A window
  // without a frame loses its note, and hub_frame_to_save then gives none for it.
  auto frame = m_parts.shell.window_frame(label);
  std::lock_guard lock(m_mutex);
  if (frame)
    m_noted.insert_or_assign(std::string(label), *frame);
  else if (auto it = m_noted.find(label); it != m_noted.end())
    m_noted.erase(it);
}

std::optional<nlohmann::ordered_json> WindowMoves::hub_frame_to_save(std::string_view label,
                                                                     const nlohmann::ordered_json* saved) {
  auto frame = m_parts.shell.window_frame(label);
  if (!frame || !frame->visible || frame->minimized) return std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    auto noted = m_noted.find(label);
    if (noted == m_noted.end() || noted->second != *frame) return std::nullopt;
  }
  // Fullscreen counts as zoomed too, so its rectangle doesn't replace the earlier normal frame.
  const bool zoomed = frame->maximized || frame->fullscreen;
  const double s = scale_at(outer_rect(*frame));
  // Outer position with client size, the same mix apply_hub_frame expects when it adds the border
  // back.
  const FrameRecord now{frame->x / s, frame->y / s, frame->inner_width / s, frame->inner_height / s};
  return hub_frame_value(now, zoomed, saved);
}

double WindowMoves::scale_at(const records::R& rect) {
  auto monitor = platform::nearest_monitor(m_parts.desk.monitors(), rect);
  return monitor ? usable_scale(monitor->scale) : 1.0;
}

}  // namespace lumo::surfaces
