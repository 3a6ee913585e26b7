#include "surfaces/NotchWatch.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "surfaces/Bubble.h"
#include "surfaces/SurfaceEvents.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace lumo::surfaces {

namespace {

using namespace std::chrono_literals;
using platform::DeskChange;

constexpr std::string_view kSuppressEvent = "notch://suppress";
constexpr std::string_view kHoverEvent = "notch://hover";
constexpr std::string_view kPointerEvent = "notch://pointer";
constexpr std::string_view kBubbleHoverEvent = "lumo://bubble-hover";

constexpr auto kPlacementPeriod = 500ms;
constexpr auto kNearPace = 15ms;
constexpr auto kFarPace = 100ms;
// With nothing changing the watch sleeps on the desktop's wait; this only bounds one wait.
constexpr auto kIdleWait = std::chrono::milliseconds(3'600'000);
constexpr std::size_t kStackWalkLimit = 2000;
constexpr std::uint64_t kLostReleaseAge = 250;
// An auto-hiding panel counts as raised over the bar's monitor when it overlaps it by this much
// both ways; a slid-away panel leaves a strip of a few pixels.
constexpr std::int64_t kRaisedOverlap = 5;

// What makes the placement worth fitting again: the monitors, the panels' room, the windows'
// stacking and states, the active window.
constexpr DeskChange kPlacementNotices = DeskChange::Windows | DeskChange::Monitors | DeskChange::Panels;

// The classes of the shell's own overlays, which may stay above the bar when they take the
// foreground. Compared whole and case-sensitively.
constexpr std::array<std::string_view, 14> kShellOverlayClasses = {
    "#32768",
    "Progman",
    "WorkerW",
    "Shell_TrayWnd",
    "TaskSwitcherWnd",
    "tooltips_class32",
    "ForegroundStaging",
    "MultitaskingViewFrame",
    "Shell_SecondaryTrayWnd",
    "Xaml_WindowedPopupClass",
    "NotifyIconOverflowWindow",
    "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostIslandWindow",
    "TopLevelWindowForOverflowXamlIsland",
};

// The classes whose foreground window never hides the bar: the desktop and the task bar.
constexpr std::array<std::string_view, 4> kShellClasses = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman",
                                                           "WorkerW"};

// Class names are read as at most 128 characters; no name compared here is that long.
std::string_view cut_class(const std::string& name) {
  return std::string_view(name).substr(0, 128);
}

bool contains(const records::R& r, ScreenPoint p) {
  return records::rect_contains(r, p.x, p.y);
}

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// The smallest rectangle holding both.
records::R bounding(const records::R& a, const records::R& b) {
  const std::int64_t left = std::min(a.x, b.x);
  const std::int64_t top = std::min(a.y, b.y);
  const std::int64_t right = std::max(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
  const std::int64_t bottom = std::max(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), saturate_i32(double(right - left)),
          saturate_i32(double(bottom - top))};
}

// A tool window never puts the bar back on top. On X11 the panel and the desktop are dock and
// desktop windows, the nearest thing to the shell's own windows: they count as tool windows here.
bool tool_like(platform::WindowKind kind) {
  return kind == platform::WindowKind::Tool || kind == platform::WindowKind::Dock ||
         kind == platform::WindowKind::Desktop;
}

// The monitor's scale, 1.0 when it does not say.
double scale_of(const std::optional<platform::MonitorInfo>& monitor) {
  return monitor && monitor->scale > 0 ? monitor->scale : 1.0;
}

}  // namespace

void raise_notch_and_bubble(platform::Desktop& desk, const NotchShared& shared) {
  for (const NativeWindow window : {shared.notch_window.load(), shared.bubble_window.load()}) {
    if (!window || !desk.window_visible(window)) continue;
    desk.set_keep_above(window, true);
    desk.raise_window(window);
  }
}

bool should_reassert_topmost(std::string_view class_name, bool tool_window, bool own_window) {
  if (tool_window || own_window) return false;
  return std::find(kShellOverlayClasses.begin(), kShellOverlayClasses.end(), class_name) ==
         kShellOverlayClasses.end();
}

void notch_win_event_proc(platform::Desktop& desk, const NotchShared& shared, const WatchValues& values,
                          NativeWindow foreground) {
  if (!foreground || values.suppressed()) return;
  const NativeWindow notch = shared.notch_window.load();
  const NativeWindow bubble = shared.bubble_window.load();
  const bool own = foreground == notch || foreground == bubble;
  const std::string cls = desk.window_class(foreground);
  if (!should_reassert_topmost(cut_class(cls), tool_like(desk.window_kind(foreground)), own)) return;
  raise_notch_and_bubble(desk, shared);
}

NotchWatch::NotchWatch(NotchWatchParts parts) : m_parts(std::move(parts)), m_clock(m_parts.place.state.clock()) {
  // The pointer hook and the bar's areas wake the watch through the shared wake-up. When the
  // notch's start set one already, it is expected to call wake() here.
  (void)m_parts.place.shared.watch_wake.set([this] { wake(); });
}

NotchWatch::~NotchWatch() {
  stop();
}

void NotchWatch::run() {
  auto opened = m_parts.open ? m_parts.open() : Result<std::unique_ptr<platform::Desktop>>(Error("no desktop"));
  if (!opened) {
    m_parts.log.line(fmt::format("[notch] the taskbar watch has no desktop: {}", opened.error().message()));
    std::unique_lock lock(m_mutex);
    m_running = true;
    m_ended.wait(lock, [this] { return m_stop.load(); });
    m_running = false;
    m_ended.notify_all();
    return;
  }
  watch(**opened);
}

void NotchWatch::stop() {
  std::unique_lock lock(m_mutex);
  m_stop.store(true);
  if (m_desk) m_desk->wake();
  m_ended.notify_all();
  m_ended.wait(lock, [this] { return !m_running; });
}

void NotchWatch::wake() {
  std::lock_guard lock(m_mutex);
  m_woken = true;
  if (m_desk) m_desk->wake();
}

void NotchWatch::watch(platform::Desktop& desk) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stop.load()) return;
    m_desk = &desk;
    m_running = true;
  }
  base::Clock& clock = m_clock.clock();
  bool first = true;
  bool notice = false;
  base::MonoTime last_tick{};
  while (!m_stop.load()) {
    const base::MonoTime started = clock.mono_now();
    const bool tick = first || (notice && started - last_tick >= kPlacementPeriod);
    if (tick) {
      first = false;
      notice = false;
      last_tick = started;
    }
    {
      std::lock_guard lock(m_mutex);
      m_woken = false;
    }
    const bool near = pass(desk, tick) == kNearPace;

    // The wait. Near the bar: the fast pace while the pointer moves or a button is pending, and
    // while it rests there only until the areas go stale; elsewhere asleep until the desktop
    // changes or the watch is woken, a change then followed at the slow pace, a wake at once.
    // Either way a pointer that starts or stops hovering, or comes near from afar, is followed at
    // once, so a burst of motion events makes no more passes than that.
    while (!m_stop.load()) {
      const base::MonoTime now = clock.mono_now();
      std::optional<base::MonoTime> deadline;
      if (near && !m_still) {
        deadline = started + kNearPace;
      } else if (near && (m_sent_hover || m_sent_bubble_hover)) {
        // A pointer resting on the bar: the next thing to change by itself is the areas going
        // stale, which ends the hover.
        const std::uint64_t now_stamp = m_clock.now_stamp();
        const std::optional<std::uint64_t> left = m_parts.place.state.areas_current_for(now_stamp);
        deadline = clock.mono_now() + std::chrono::milliseconds(left.value_or(0));
      }
      if (notice) deadline = std::min(deadline.value_or(last_tick + kPlacementPeriod), last_tick + kPlacementPeriod);
      if (deadline && now >= *deadline) break;
      const auto timeout = deadline ? std::chrono::ceil<std::chrono::milliseconds>(*deadline - now) : kIdleWait;
      const DeskChange seen = desk.wait_for_change(timeout, platform::kAnyDeskChange);
      if (platform::any(seen & kPlacementNotices)) notice = true;
      if (platform::any(seen & DeskChange::Woken)) {
        std::lock_guard lock(m_mutex);
        if (m_woken) break;
      }
      // A pointer that starts or ends hovering, or comes near, is answered at once; one that
      // stirs after resting near the bar brings the fast pace back.
      if (platform::any(seen & DeskChange::Pointer) && ((near && m_still) || pointer_is_urgent(desk, near))) break;
      if (near || !platform::any(seen & platform::kAnyDeskChange)) continue;
      // Something moved while the pointer is away: follow it, no sooner than the slow pace.
      const base::MonoTime paced = started + kFarPace;
      while (!m_stop.load() && clock.mono_now() < paced) {
        const DeskChange more = desk.wait_for_change(
            std::chrono::ceil<std::chrono::milliseconds>(paced - clock.mono_now()), DeskChange::Nothing);
        if (platform::any(more & kPlacementNotices)) notice = true;
        if (platform::any(more & DeskChange::Woken)) break;
      }
      break;
    }
  }
  std::lock_guard lock(m_mutex);
  m_desk = nullptr;
  m_running = false;
  m_ended.notify_all();
}

void NotchWatch::refresh_monitors(platform::Desktop& desk) {
  m_monitors = desk.monitors();
  m_monitors_known = true;
}

std::chrono::milliseconds NotchWatch::pass(platform::Desktop& desk, bool placement) {
  if (placement || !m_monitors_known) refresh_monitors(desk);
  const NativeWindow foreground = desk.active_window();
  if (placement) placement_tick(desk, foreground);
  // The foreground hook's side: X11 tells of a new active window by a property change on the
  // root, which wakes this thread as a window change.
  if (foreground != m_foreground) {
    m_foreground = foreground;
    notch_win_event_proc(desk, m_parts.place.shared, m_parts.values, foreground);
  }
  const std::optional<platform::Point> at = desk.pointer();
  // Without a pointer reading the pass works from the last position.
  const ScreenPoint p = at ? *at : m_parts.values.pointer();
  const Pending pending = lost_releases();
  m_still = m_pass_pointer == p && !pending.any;
  m_pass_pointer = p;
  const std::vector<platform::StackedWindow> stack = desk.stacking(kStackWalkLimit);
  m_parts.values.set_covered(covered_at(stack, p));
  m_parts.values.set_pointer(p);
  const bool float_near = float_windows(desk, stack, p);
  follow_pointer(desk, p, pending, float_near);
  return m_parts.values.near() ? kNearPace : kFarPace;
}

void NotchWatch::placement_tick(platform::Desktop& desk, NativeWindow foreground) {
  // best effort: nothing placed means no want yet or no monitor; the checks below then see none
  (void)place_notch(desk, m_parts.place, false);
  bool hidden = false;
  bool quiet = false;
  if (const std::optional<NotchPlacement> placed = m_parts.place.state.placed()) {
    hidden = is_hidden(desk, *placed, foreground);
    quiet = is_quiet(desk, *placed);
  }
  if (hidden != m_sent_hidden || quiet != m_sent_quiet) apply_suppress(desk, hidden, quiet);
}

bool NotchWatch::is_hidden(platform::Desktop& desk, const NotchPlacement& placed, NativeWindow f) {
  if (!f) return false;
  const std::optional<records::R> rect = desk.window_rect(f);
  // The monitor nearest the foreground window: another one than the bar's means no hiding.
  const std::optional<platform::MonitorInfo> monitor =
      platform::nearest_monitor(m_monitors, rect.value_or(records::R{}));
  if (!monitor || monitor->rect != placed.monitor_rect) return false;
  const NotchShared& shared = m_parts.place.shared;
  if (f == shared.notch_window.load() || f == shared.bubble_window.load()) return false;
  const platform::WindowKind kind = desk.window_kind(f);
  if (kind == platform::WindowKind::Dock || kind == platform::WindowKind::Desktop) return false;
  const std::string cls = desk.window_class(f);
  if (std::find(kShellClasses.begin(), kShellClasses.end(), cut_class(cls)) != kShellClasses.end()) return false;
  // X11 has no "busy" or "presentation" state of the shell; the window manager's full-screen state
  // stands for the full-screen answer.
  const platform::WindowState state = desk.window_state(f);
  if (state.fullscreen) return true;
  const records::R r = rect.value_or(records::R{});
  const records::R& m = monitor->rect;
  const bool covers = r.x <= m.x && r.y <= m.y && std::int64_t{r.x} + r.w >= std::int64_t{m.x} + m.w &&
                      std::int64_t{r.y} + r.h >= std::int64_t{m.y} + m.h;
  return covers && !state.maximized;
}

bool NotchWatch::is_quiet(platform::Desktop& desk, const NotchPlacement& placed) {
  const records::R& m = placed.monitor_rect;
  for (const platform::Panel& panel : desk.panels()) {
    if (!panel.autohide || !panel.visible || panel.rect.w <= 0 || panel.rect.h <= 0) continue;
    if (overlap(panel.rect.x, panel.rect.w, m.x, m.w) >= kRaisedOverlap &&
        overlap(panel.rect.y, panel.rect.h, m.y, m.h) >= kRaisedOverlap)
      return true;
  }
  return false;
}

void NotchWatch::apply_suppress(platform::Desktop& desk, bool hidden, bool quiet) {
  const NotchShared& shared = m_parts.place.shared;
  const NativeWindow notch = shared.notch_window.load();
  const NativeWindow bubble = shared.bubble_window.load();
  if (m_parts.values.swap_suppressed(hidden) != hidden) {
    if (hidden) {
      if (notch) desk.hide_window(notch);
      if (bubble && desk.window_visible(bubble)) desk.hide_window(bubble);
    } else if (notch) {
      desk.show_without_activating(notch);
      desk.set_keep_above(notch, true);
      desk.raise_window(notch);
      m_parts.place.bubble.follow_notch_with_bubble();
    }
  }
  nlohmann::ordered_json payload = {{"hidden", hidden}, {"quiet", quiet}};
  emit(kSuppressEvent, base::compact_json(payload));
  m_sent_hidden = hidden;
  m_sent_quiet = quiet;
}

NotchWatch::Pending NotchWatch::lost_releases() {
  Pending result;
  const std::uint64_t now = m_clock.now_stamp();
  NotchShared& shared = m_parts.place.shared;
  shared.buttons.with([&](PointerButtonTable& table) {
    if (table.pending == 0) return;
    // X11 has no other input desktop to switch to: only raw input tells of a lost release.
    bool bar_cancel = false;
    std::vector<NativeWindow> float_cancels;
    for (int i = 0; i < kButtonCount; ++i) {
      const std::uint8_t bit = button_bit(i);
      if (!(table.pending & bit)) continue;
      const RawTransition& raw = table.raw[i];
      if (!raw.released || raw.time == 0 || now < raw.time || now - raw.time < kLostReleaseAge) continue;
      table.pending &= static_cast<std::uint8_t>(~bit);
      table.raw[i] = RawTransition{};
      if (table.drag.mode != FloatDragMode::None && table.drag.id == table.press_id[i]) table.drag = FloatDrag{};
      const PressOwner& owner = table.owner[i];
      if (owner.kind != PressOwnerKind::Float) {
        bar_cancel = true;
      } else if (std::find(float_cancels.begin(), float_cancels.end(), owner.window) == float_cancels.end()) {
        float_cancels.push_back(owner.window);
      }
    }
    // Still under the table's lock, so that no new press of the same button slips in between.
    if (bar_cancel) shared.post_notch_input(NotchCancel{});
    for (NativeWindow window : float_cancels)
      shared.post_notch_input(FloatCancel{window});
    result.any = table.pending != 0;
    for (int i = 0; i < kButtonCount; ++i)
      if ((table.pending & button_bit(i)) && table.owner[i].kind != PressOwnerKind::Float) result.held = true;
  });
  return result;
}

bool NotchWatch::covered_at(const std::vector<platform::StackedWindow>& stack, ScreenPoint p) const {
  const NotchShared& shared = m_parts.place.shared;
  const NativeWindow notch = shared.notch_window.load();
  const NativeWindow bubble = shared.bubble_window.load();
  for (const platform::StackedWindow& w : stack) {
    if (!contains(w.rect, p)) continue;
    if (w.window == notch || w.window == bubble) return false;
    if (!w.visible || w.click_through) continue;
    if (!w.cloaked) return true;
  }
  return false;
}

bool NotchWatch::float_windows(platform::Desktop& desk, const std::vector<platform::StackedWindow>& stack,
                               ScreenPoint p) {
  std::vector<records::R> rects;
  m_parts.place.shared.float_windows.with([&](std::vector<FloatWindow>& list) {
    std::erase_if(list, [&](const FloatWindow& w) { return !desk.window_exists(w.handle); });
    for (FloatWindow& w : list) {
      std::optional<records::R> rect;
      if (desk.window_visible(w.handle)) rect = desk.window_rect(w.handle);
      const records::R r = rect.value_or(records::R{});
      w.x = r.x;
      w.y = r.y;
      w.width = r.w;
      w.height = r.h;
      if (r.w > 0) rects.push_back(r);
    }
  });
  bool near = false;
  NativeWindow under;
  for (const records::R& r : rects) {
    if (!contains(r, p)) continue;
    near = true;
    for (const platform::StackedWindow& w : stack) {
      if (w.visible && !w.click_through && !w.cloaked && contains(w.rect, p)) {
        under = w.window;
        break;
      }
    }
    break;
  }
  m_parts.values.set_window_under_pointer({under, p});
  m_parts.values.set_float_rects(std::move(rects));
  return near;
}

NotchWatch::Hovers NotchWatch::hovers_at(ScreenPoint p, bool held) const {
  const WatchValues& values = m_parts.values;
  const NotchState& state = m_parts.place.state;
  const bool inactive = !state.areas_current(m_clock.now_stamp()) || values.suppressed() || values.covered();
  Hovers hovers;
  if (m_notch_rect) {
    if (held) {
      hovers.hover = true;
    } else if (inactive) {
      hovers.hover = false;
    } else {
      const double lx = (p.x - m_notch_rect->x) / m_notch_scale;
      const double ly = (p.y - m_notch_rect->y) / m_notch_scale;
      hovers.hover = state.in_notch_areas(lx, ly);
    }
  }
  hovers.bubble = !inactive && m_bubble_rect && contains(*m_bubble_rect, p);
  return hovers;
}

bool NotchWatch::pointer_is_urgent(platform::Desktop& desk, bool near) {
  const std::optional<platform::Point> at = desk.pointer();
  if (!at) return false;
  const Hovers hovers = hovers_at(*at, m_held);
  if ((hovers.hover && *hovers.hover != m_sent_hover) || hovers.bubble != m_sent_bubble_hover) return true;
  if (near) return false;
  const std::optional<records::R> zone = m_parts.values.proximity_zone();
  if (zone && contains(*zone, *at)) return true;
  for (const records::R& r : m_parts.values.float_rects())
    if (contains(r, *at)) return true;
  return false;
}

void NotchWatch::follow_pointer(platform::Desktop& desk, ScreenPoint p, const Pending& pending, bool float_near) {
  WatchValues& values = m_parts.values;
  const NotchShared& shared = m_parts.place.shared;
  const NativeWindow notch = shared.notch_window.load();
  const NativeWindow bubble = shared.bubble_window.load();

  // The bar's rectangle and its scale: the scale of the monitor it is on (X11 has one scale for
  // the whole screen).
  m_notch_rect.reset();
  m_notch_scale = 1.0;
  if (notch) {
    m_notch_rect = desk.window_rect(notch);
    if (m_notch_rect) m_notch_scale = scale_of(platform::nearest_monitor(m_monitors, *m_notch_rect));
  }
  const std::int32_t margin = m_notch_rect ? saturate_i32(std::trunc(150 * m_notch_scale)) : 150;
  m_bubble_rect.reset();
  if (bubble && desk.window_visible(bubble)) m_bubble_rect = desk.window_rect(bubble);
  m_held = pending.held;

  const NotchSnapshot snapshot = m_parts.place.state.notch_snapshot();
  std::optional<records::R> box;
  if (snapshot.placed && (!snapshot.hover.empty() || !snapshot.hit.empty())) {
    const NotchPlacement& placed = *snapshot.placed;
    auto add = [&](const NotchArea& a) {
      const records::R r{saturate_i32(double(placed.x) + saturate_i32(nearest(a.x * placed.scale))),
                         saturate_i32(double(placed.y) + saturate_i32(nearest(a.y * placed.scale))),
                         saturate_i32(nearest(a.w * placed.scale)), saturate_i32(nearest(a.h * placed.scale))};
      box = box ? bounding(*box, r) : r;
    };
    for (const NotchArea& a : snapshot.hover) add(a);
    for (const NotchArea& a : snapshot.hit) add(a);
  }
  std::optional<records::R> zone;
  if (m_bubble_rect)
    zone = box ? bounding(*m_bubble_rect, *box) : *m_bubble_rect;
  else
    zone = box;
  if (zone) {
    zone = records::R{saturate_i32(double(zone->x) - margin), saturate_i32(double(zone->y) - margin),
                      saturate_i32(double(zone->w) + 2.0 * margin), saturate_i32(double(zone->h) + 2.0 * margin)};
  }
  values.set_proximity_zone(zone);
  values.set_near(pending.any || float_near || (zone && contains(*zone, p)));

  const Hovers hovers = hovers_at(p, pending.held);
  if (hovers.hover) {
    const bool hover = *hovers.hover;
    if (hover != m_sent_hover) {
      emit(kHoverEvent, hover ? "true" : "false");
      m_sent_hover = hover;
    }
    if (hover && m_sent_pointer != p) {
      nlohmann::ordered_json payload = {{"x", (p.x - m_notch_rect->x) / m_notch_scale},
                                        {"y", (p.y - m_notch_rect->y) / m_notch_scale}};
      double sx = 0, sy = 0, sw = 0, sh = 0;
      std::string mon;
      records::R mr;
      if (pending.held) {
        if (const std::optional<platform::MonitorInfo> m = platform::nearest_monitor(m_monitors, p)) {
          const double s = scale_of(m);
          sx = (p.x - m->work.x) / s;
          sy = (p.y - m->work.y) / s;
          sw = m->work.w / s;
          sh = m->work.h / s;
          mon = m->name;
          mr = m->rect;
        } else {
          sw = sh = 1;
        }
      }
      payload["sx"] = sx;
      payload["sy"] = sy;
      payload["sw"] = sw;
      payload["sh"] = sh;
      payload["mon"] = mon;
      payload["mr"] = records::rect_to_value(mr);
      emit(kPointerEvent, base::compact_json(payload));
      m_sent_pointer = p;
    }
    if (!hover) m_sent_pointer.reset();
  }

  if (hovers.bubble != m_sent_bubble_hover) {
    emit(kBubbleHoverEvent, hovers.bubble ? "true" : "false");
    m_sent_bubble_hover = hovers.bubble;
  }
}

void NotchWatch::emit(std::string_view event, std::string payload) {
  m_parts.place.events.emit_to(kNotchLabel, event, std::move(payload));
}

}  // namespace lumo::surfaces
