#include "surfaces/NotchPlace.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "surfaces/Bubble.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/SurfaceEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo::surfaces {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPlacedEvent = "notch://placed";
constexpr auto kDpiPollStep = 10ms;
constexpr auto kDpiPollLimit = 300ms;

// nearest(scale x 96) as an unsigned 32-bit DPI.
std::uint32_t dpi_of_scale(double scale) {
  const double dpi = nearest(scale * 96.0);
  if (!(dpi > 0)) return 0;
  if (dpi >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(dpi);
}

// The DPI the window has now: the scale of the monitor it is on. X11 has one scale for the whole
// screen, so a move between monitors never changes it; the wait below then never runs.
std::uint32_t window_dpi(platform::Desktop& desk, platform::NativeWindow window) {
  auto monitor = desk.monitor_of(window);
  return dpi_of_scale(monitor && monitor->scale > 0 ? monitor->scale : 1.0);
}

void move_notch_window(platform::Desktop& desk, platform::NativeWindow window, const NotchPlacement& placed,
                       base::Clock& clock) {
  const records::R target{placed.x, placed.y, placed.width, placed.height};
  auto current = desk.window_rect(window);
  if (current && *current == target) return;
  const std::uint32_t dpi = dpi_of_scale(placed.scale);
  if (window_dpi(desk, window) != dpi) {
    // Crossing to a monitor of another scale: move first, let the window take the new scale,
    // then size it, so that it is not sized twice.
    desk.move_window(window, {placed.x, placed.y});
    const base::MonoTime moved = clock.mono_now();
    while (window_dpi(desk, window) != dpi && clock.mono_now() - moved < kDpiPollLimit)
      clock.sleep_for(kDpiPollStep);
  }
  desk.set_window_rect(window, target);
}

}  // namespace

std::optional<NotchPlacement> place_notch(platform::Desktop& desk, const NotchPlaceParts& parts, bool force) {
  std::optional<records::Want> want = parts.state.notch_want();
  if (!want) return std::nullopt;
  const std::vector<platform::MonitorInfo> monitors = desk.monitors();
  const platform::MonitorInfo* monitor = pick_monitor(monitors, want->monitor, want->monitor_rect);
  if (!monitor) return std::nullopt;
  NotchPlacement placed = compute_notch_placement(*monitor, *want);
  const bool changed = parts.state.record_placement(placed);
  if (const NativeWindow window = parts.shared.notch_window.load())
    move_notch_window(desk, window, placed, parts.state.clock().clock());
  if (force || changed) {
    parts.events.emit_to(kNotchLabel, kPlacedEvent, base::compact_json(notch_rect(placed)));
    parts.bubble.follow_notch_with_bubble();
    parts.shape.follow_notch_shape();
  }
  return placed;
}

nlohmann::ordered_json notch_handle_value(records::Edge edge, double pos, const std::optional<std::string>& monitor,
                                          const std::optional<records::R>& monitor_rect) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["edge"] = records::edge_name(edge);
  value["pos"] = std::isnan(pos) ? 0.0 : std::clamp(pos, 0.0, 1.0);
  value["monitor"] = monitor ? nlohmann::ordered_json(*monitor) : nlohmann::ordered_json(nullptr);
  value["monitor_rect"] = monitor_rect ? records::rect_to_value(*monitor_rect) : nlohmann::ordered_json(nullptr);
  return value;
}

void save_notch_handle(const platform::DataFolder& data, records::Edge edge, double pos,
                       const std::optional<std::string>& monitor, const std::optional<records::R>& monitor_rect) {
  // best effort: nothing reads the handle back in this program; a lost write costs the user one
  // drag at most
  (void)data.write_config_value("notch_handle", notch_handle_value(edge, pos, monitor, monitor_rect));
}

void set_notch_areas(const NotchPlaceParts& parts, std::vector<NotchArea> hover, std::vector<NotchArea> hit,
                     std::vector<NotchArea> shown) {
  const NotchState::AreasChange change = parts.state.replace_areas(std::move(hover), std::move(hit), std::move(shown));
  if (change.shown) {
    parts.bubble.follow_notch_with_bubble();
    parts.shape.follow_notch_shape();
  }
  // The watch sleeps while nothing on the desktop moves; new areas under a resting pointer are
  // its to notice.
  if (change.pointer) parts.shared.watch_wake.wake();
}

void notch_alive(const NotchPlaceParts& parts) {
  if (parts.state.note_alive()) parts.shared.watch_wake.wake();
}

void clear_notch_areas(const NotchPlaceParts& parts) {
  parts.state.clear_areas();
  parts.shape.follow_notch_shape();
  parts.shared.watch_wake.wake();
}

NotchPlacer::NotchPlacer(NotchPlaceParts parts, DesktopOpener open) : m_parts(parts), m_desk(std::move(open)) {}

NotchPlacer::~NotchPlacer() = default;

std::optional<NotchPlacement> NotchPlacer::place(bool force) {
  // Without a desktop there is no monitor: the caller answers that nothing could be placed.
  std::optional<NotchPlacement> placed;
  (void)m_desk.with([&](platform::Desktop& desk) { placed = place_notch(desk, m_parts, force); });  // as said
  return placed;
}

}  // namespace lumo::surfaces
