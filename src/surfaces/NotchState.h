// The notch bar's shared record: the areas its front end reports, the placement it wants and the
// one it got, the front end's heartbeat, and the rules that turn a wanted placement into a window
// rectangle on a monitor.
#pragma once

#include "records/WindowPlacement.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::base {
class Clock;
}
namespace lumo::platform {
struct MonitorInfo;
}

namespace lumo::surfaces {

// The notch code's process clock: whole milliseconds on the monotonic clock since its first read.
// Stored times are that value plus one, so that 0 means "never".
class NotchClock {
 public:
  explicit NotchClock(base::Clock& clock) : m_clock(clock) {}

  // Milliseconds since the first read, plus one: never 0. A reading before the first counts as 0.
  std::uint64_t now_stamp();
  base::Clock& clock() const { return m_clock; }

 private:
  base::Clock& m_clock;
  std::once_flag m_started_once;
  std::chrono::steady_clock::time_point m_started;
};

// A rectangle in logical pixels relative to the notch window's top-left corner; [x, y, w, h] in
// JSON. A point lies in it when x <= px < x + w and y <= py < y + h.
struct NotchArea {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool contains(double px, double py) const { return x <= px && px < x + w && y <= py && py < y + h; }
  // Every number equal; a NaN equals nothing, so an area holding one always counts as changed.
  bool operator==(const NotchArea&) const = default;
};

bool any_area_contains(const std::vector<NotchArea>& areas, double px, double py);

// Where the bar is placed: the window rectangle in physical pixels, the monitor, and what the front
// end needs to draw against the wanted point.
struct NotchPlacement {
  std::string monitor;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Logical pixels from the bar's leading corner to the wanted point, to the nearest half pixel.
  double anchor = 0;
  double scale = 1.0;  // never 0 or negative
  records::R monitor_rect;
  double w = 0;  // the logical size as wanted
  double h = 0;
  records::Edge edge = records::Edge::Top;

  // Every field equal; floats by value, so a NaN field always counts as changed.
  bool operator==(const NotchPlacement&) const = default;
};

// Whether `now` differs from the stored placement: none stored, or any field not equal.
bool placement_changed(const std::optional<NotchPlacement>& before, const NotchPlacement& now);

// The payload of "notch://placed" and the reply of notch_win_place: anchor, w, h, edge, monitor,
// monitor_rect, scale in that order; the physical rectangle is not sent.
nlohmann::ordered_json notch_rect(const NotchPlacement& placement);

// nearest(v): to the nearest integer, halves away from zero. int(v): to a 32-bit signed integer,
// saturating, NaN giving 0.
double nearest(double value);
std::int32_t saturate_i32(double value);

// The monitor to place on (first rule that yields one): by name (the first of that name, when its
// rectangle matches or no rectangle is given), by rectangle, the primary, the first. Null with no
// monitors. Points into `monitors`.
const platform::MonitorInfo* pick_monitor(const std::vector<platform::MonitorInfo>& monitors,
                                          const std::optional<std::string>& name,
                                          const std::optional<records::R>& rect);

// The window rectangle for `want` against the monitor's work area. Pure.
NotchPlacement compute_notch_placement(const platform::MonitorInfo& monitor, const records::Want& want);

// What notch_snapshot copies out for the watch and the pointer input.
struct NotchSnapshot {
  std::vector<NotchArea> hover;
  std::vector<NotchArea> hit;
  std::optional<NotchPlacement> placed;
};

// The notch bar's process-wide record, made empty by the application before any notch worker runs.
// One lock, held only to copy in or out. The areas time is an atomic beside it.
class NotchState {
 public:
  explicit NotchState(NotchClock& clock) : m_clock(clock) {}

  // The wanted placement: kept by notch_win_place, re-fitted by every placement.
  void remember_notch_want(const records::Want& want);
  std::optional<records::Want> notch_want() const;

  // Stores `placement` as the last one; whether it differs from the one before.
  bool record_placement(const NotchPlacement& placement);
  std::optional<NotchPlacement> placed() const;
  NotchSnapshot notch_snapshot() const;
  std::vector<NotchArea> shown() const;

  // Whether a point in logical pixels from the notch window's corner lies in one of the `hit`
  // areas, or for in_notch_areas in one of the `hover` or `hit` areas; copies nothing, for the
  // pointer hook.
  bool in_hit_areas(double x, double y) const;
  bool in_notch_areas(double x, double y) const;

  // What a new set of areas changed: the shown areas (the bubble follows them), and what the
  // pointer is tested against (the hover or hit areas, or areas that had gone stale).
  struct AreasChange {
    bool shown = false;
    bool pointer = false;
  };
  // Replaces the three lists and stamps the areas time.
  AreasChange replace_areas(std::vector<NotchArea> hover, std::vector<NotchArea> hit, std::vector<NotchArea> shown);
  // Empties the three lists and sets the areas time to 0 (the bar's page starts loading).
  void clear_areas();

  // The front end's heartbeat: the areas time set to now. Whether the areas had gone stale (they
  // count again from now).
  bool note_alive();
  // The areas count while the heartbeat (the areas time: the process clock plus one of the last
  // one, 0 for none since start or clearing) is under 2,000 ms old (`now` a process-clock stamp).
  bool areas_current(std::uint64_t now) const;
  // How many milliseconds from `now` the areas stay current; none when they are not.
  std::optional<std::uint64_t> areas_current_for(std::uint64_t now) const;

  NotchClock& clock() const { return m_clock; }

 private:
  NotchClock& m_clock;
  mutable std::mutex m_mutex;
  std::vector<NotchArea> m_hover;
  std::vector<NotchArea> m_hit;
  std::vector<NotchArea> m_shown;
  std::optional<NotchPlacement> m_placed;
  std::optional<records::Want> m_want;
  std::atomic<std::uint64_t> m_areas_time{0};
};

}  // namespace lumo::surfaces
