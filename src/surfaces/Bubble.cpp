#include "surfaces/Bubble.h"

#include "base/Log.h"
#include "config/BuiltinConfig.h"
#include "shell/Shell.h"
#include "surfaces/NotchShared.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/WatchValues.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumo::surfaces {

namespace {

constexpr double kGap = 4;     // between the bar and the bubble, logical pixels
constexpr double kMargin = 8;  // kept from the work area's edges
constexpr double kLeast = 4;   // a side below this hides the bubble

std::int32_t physical(double logical, double scale) { return saturate_i32(nearest(logical * scale)); }

// `position` kept within [start + margin, start + length - size - margin]; the low end when the
// bubble does not fit.
std::int32_t clamp_into(std::int64_t position, std::int32_t start, std::int32_t length, std::int32_t size,
                        std::int32_t margin) {
  const std::int64_t lo = std::int64_t{start} + margin;
  const std::int64_t hi = std::int64_t{start} + length - size - margin;
  if (hi < lo) return saturate_i32(static_cast<double>(lo));
  return saturate_i32(static_cast<double>(std::clamp(position, lo, hi)));
}

}  // namespace

std::optional<NotchScreenBox> notch_screen_box(const std::optional<NotchPlacement>& placed,
                                               const std::vector<NotchArea>& shown,
                                               const std::vector<platform::MonitorInfo>& monitors) {
  if (!placed || shown.empty()) return std::nullopt;
  const double c = placed->scale;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const NotchArea& area : shown) {
    const std::int64_t x = saturate_i32(static_cast<double>(placed->x) + physical(area.x, c));
    const std::int64_t y = saturate_i32(static_cast<double>(placed->y) + physical(area.y, c));
    const std::int64_t r = x + physical(area.w, c), b = y + physical(area.h, c);
    if (first || x < left) left = x;
    if (first || y < top) top = y;
    if (first || r > right) right = r;
    if (first || b > bottom) bottom = b;
    first = false;
  }
  const platform::MonitorInfo* monitor = pick_monitor(monitors, placed->monitor, placed->monitor_rect);
  if (!monitor) return std::nullopt;
  const records::R box{saturate_i32(static_cast<double>(left)), saturate_i32(static_cast<double>(top)),
                       saturate_i32(static_cast<double>(right - left)), saturate_i32(static_cast<double>(bottom - top))};
  return NotchScreenBox{box, monitor->work, placed->edge, monitor->scale};
}

records::R bubble_rect(const NotchScreenBox& screen, double w, double h) {
  const double s = screen.scale;
  const std::int32_t width = physical(w, s), height = physical(h, s);
  const std::int32_t gap = physical(kGap, s), margin = physical(kMargin, s);
  const records::R& b = screen.box;
  // Halves truncate toward zero, as integer division does.
  const std::int64_t centre_x = std::int64_t{b.x} + b.w / 2 - width / 2;
  const std::int64_t centre_y = std::int64_t{b.y} + b.h / 2 - height / 2;
  std::int64_t x = 0, y = 0;
  switch (screen.edge) {
    case records::Edge::Top:
      x = centre_x;
      y = std::int64_t{b.y} + b.h + gap;
      break;
    case records::Edge::Bottom:
      x = centre_x;
      y = std::int64_t{b.y} - height - gap;
      break;
    case records::Edge::Left:
      x = std::int64_t{b.x} + b.w + gap;
      y = centre_y;
      break;
    case records::Edge::Right:
      x = std::int64_t{b.x} - width - gap;
      y = centre_y;
      break;
  }
  const records::R& work = screen.work;
  return {clamp_into(x, work.x, work.w, width, margin), clamp_into(y, work.y, work.h, height, margin), width, height};
}

Result<void> Bubble::create_bubble_window() {
  shell::Shell& shell = m_parts.shell;
  if (shell.has_window(kBubbleLabel)) return {};
  config::WindowConfig attributes;
  attributes.label = kBubbleLabel;
  attributes.inner_size = {222, 40};
  attributes.visible = false;
  attributes.transparent = true;
  attributes.decorations = false;
  attributes.shadow = false;
  attributes.always_on_top = true;
  // Undecorated, it offers the user no way to resize it; the size hints of a fixed-size window
  // would keep the window manager from taking the sizes the bubble's content asks for.
  attributes.resizable = true;
  attributes.focus = false;
  attributes.focusable = false;
  attributes.skip_taskbar = true;
  TRY(shell.create_window(shell::WindowSpec{std::string(kBubbleLabel), std::string(config::kProductName), attributes}));
  subclass_app_window();
  return {};
}

void Bubble::subclass_app_window() {
  shell::Shell& shell = m_parts.shell;
  if (!shell.has_window(kBubbleLabel)) return;
  auto handle = shell.native_window(kBubbleLabel);
  // A window without a native one (the headless shell's) has nothing to style.
  if (!handle) return;
  // Each treatment is independent: one that fails leaves the others to do their part.
  (void)shell.make_unfocusable(kBubbleLabel);
  (void)shell.set_ignore_pointer(kBubbleLabel, true);
  // It stays a tool window (no focus, no task-list entry) whatever rewrites its hints later.
  (void)shell.keep_tool_window_style(kBubbleLabel);
  m_parts.shared.bubble_window.store(platform::NativeWindow{*handle});
}

std::string Bubble::bubble_get() const {
  std::lock_guard lock(m_lock);
  return m_content;
}

void Bubble::bubble_set(std::string content) {
  const bool null = content == "null";
  {
    std::lock_guard lock(m_lock);
    m_content = content;
  }
  if (null) place_later(true);
  m_parts.shell.emit_to(kBubbleLabel, "lumo://bubble", shell::JsonText{std::move(content)});
}

void Bubble::fit_bubble_window(double width, double height) {
  {
    std::lock_guard lock(m_lock);
    m_width = std::ceil(width);
    m_height = std::ceil(height);
  }
  place_later(true);
}

void Bubble::emit_bubble_click() {
  m_parts.shell.emit_to("main", "lumo://bubble-click", shell::JsonText::null());
}

Result<void> Bubble::place_bubble() {
  bool null = true;
  double width = 0, height = 0;
  {
    std::lock_guard lock(m_lock);
    null = m_content == "null";
    width = m_width;
    height = m_height;
  }
  shell::Shell& shell = m_parts.shell;
  if (!shell.has_window(kBubbleLabel)) return Error("no bubble window");
  // NaN compares false: a size that is no number hides the bubble too.
  if (null || !(width >= kLeast) || !(height >= kLeast) || m_parts.watch.suppressed()) {
    // best effort: a window that cannot be hidden now is hidden by the next placement
    (void)shell.hide_window(kBubbleLabel);
    return {};
  }
  auto screen = notch_screen_box(m_parts.notch.placed(), m_parts.notch.shown(), m_parts.desk.monitors());
  if (!screen) return Error("the notch isn't placed yet");
  const records::R rect = bubble_rect(*screen, width, height);
  TRY(shell.native_window(kBubbleLabel));
  TRY(shell.set_window_rect(kBubbleLabel, rect.x, rect.y, rect.w, rect.h));
  // Shown without taking the focus, on top of the windows kept above.
  TRY(shell.show_without_activating(kBubbleLabel));
  // best effort: a bubble that could not be raised is still shown
  (void)shell.raise_window(kBubbleLabel);
  return {};
}

void Bubble::follow_notch_with_bubble() {
  if (bubble_get() == "null") return;
  place_later(false);
}

void Bubble::place_later(bool log_failure) {
  m_parts.shell.post([this, log_failure] {
    auto placed = place_bubble();
    if (!placed && log_failure) m_parts.log.line(fmt::format("[bubble] {}", placed.error().message()));
  });
}

}  // namespace lumo::surfaces
