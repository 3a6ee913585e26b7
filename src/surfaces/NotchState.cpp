/*
 * Holds the notch's wanted and actual placement and the areas its page reports, together with the
 * time of the last report. One mutex guards the placement and the three lists, while the report
 * time is an atomic stamp beside them. Stamps begin at 1, which leaves 0 to mean that no report
 * counts. Each report passes through note_alive, and areas_current_for turns its stamp into the
 * time left before the areas expire.
 */
#include "surfaces/NotchState.h"

#include "base/Clock.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::surfaces {

std::uint64_t NotchClock::now_stamp() {
  const base::MonoTime now = m_clock.mono_now();
  // The first call sets the zero point and so answers 1; a call 1500 ms later answers 1501.
  std::call_once(m_started_once, [&] { m_started = now; });
  // The clock is read before call_once, so another thread's later reading may have become the
  // start; the negative difference would turn into a huge unsigned stamp.
  if (now < m_started) return 1;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_started).count()) +
         1;
}

bool any_area_contains(const std::vector<NotchArea>& areas, double px, double py) {
  for (const NotchArea& area : areas)
    if (area.contains(px, py)) return true;
  return false;
}

bool placement_changed(const std::optional<NotchPlacement>& before, const NotchPlacement& now) {
  return !before || *before != now;
}

nlohmann::ordered_json notch_rect(const NotchPlacement& placement) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["anchor"] = placement.anchor;
  value["w"] = placement.w;
  value["h"] = placement.h;
  value["edge"] = records::edge_name(placement.edge);
  value["monitor"] = placement.monitor;
  value["monitor_rect"] = records::rect_to_value(placement.monitor_rect);
  value["scale"] = placement.scale;
  return value;
}

double nearest(double value) {
  return std::round(value);  // halves away from zero
}

std::int32_t saturate_i32(double value) {
  // NaN fails both comparisons below, and casting it, or a value out of range, to an integer is
  // undefined.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void NotchState::remember_notch_want(const records::Want& want) {
  std::lock_guard guard(m_mutex);
  m_want = want;
}

std::optional<records::Want> NotchState::notch_want() const {
  std::lock_guard guard(m_mutex);
  return m_want;
}

bool NotchState::record_placement(const NotchPlacement& placement) {
  std::lock_guard guard(m_mutex);
  // Compared under the lock that also covers the store, so each caller is judged against exactly
  // the placement it replaces.
  const bool changed = placement_changed(m_placed, placement);
  m_placed = placement;
  return changed;
}

std::optional<NotchPlacement> NotchState::placed() const {
  std::lock_guard guard(m_mutex);
  return m_placed;
}

NotchSnapshot NotchState::notch_snapshot() const {
  std::lock_guard guard(m_mutex);
  return {m_hover, m_hit, m_placed};
}

std::vector<NotchArea> NotchState::shown() const {
  std::lock_guard guard(m_mutex);
  return m_shown;
}

NotchState::AreasChange NotchState::replace_areas(std::vector<NotchArea> hover, std::vector<NotchArea> hit,
                                                  std::vector<NotchArea> shown) {
  AreasChange change;
  change.pointer = note_alive();
  std::lock_guard guard(m_mutex);
  // The comparisons need the old lists, so they come before the moves. A report after an expired
  // one counts as a pointer change even when the lists are equal.
  change.pointer = change.pointer || m_hover != hover || m_hit != hit;
  change.shown = m_shown != shown;
  m_hover = std::move(hover);
  m_hit = std::move(hit);
  m_shown = std::move(shown);
  return change;
}

void NotchState::clear_areas() {
  {
    std::lock_guard guard(m_mutex);
    m_hover.clear();
    m_hit.clear();
    m_shown.clear();
  }
  // Expires the areas at once instead of up to 2000 ms later.
  m_areas_time.store(0);
}

bool NotchState::note_alive() {
  const std::uint64_t now = m_clock.now_stamp();
  // Judged before the new stamp is stored; afterwards the areas would look current every time.
  const bool was_current = areas_current(now);
  m_areas_time.store(now);
  return !was_current;
}

std::optional<std::uint64_t> NotchState::areas_current_for(std::uint64_t now) const {
  const std::uint64_t seen = m_areas_time.load();
  if (seen == 0) return std::nullopt;
  // Another thread may store a stamp newer than `now`; that counts as no time elapsed instead of
  // wrapping. With seen 501, a `now` of 1501 leaves 1000 ms, and 2501 leaves nothing.
  const std::uint64_t elapsed = now > seen ? now - seen : 0;
  if (elapsed >= 2000) return std::nullopt;
  return 2000 - elapsed;
}

bool NotchState::areas_current(std::uint64_t now) const {
  return areas_current_for(now).has_value();
}

bool NotchState::in_hit_areas(double x, double y) const {
  std::lock_guard lock(m_mutex);
  return any_area_contains(m_hit, x, y);
}

bool NotchState::in_notch_areas(double x, double y) const {
  std::lock_guard lock(m_mutex);
  return any_area_contains(m_hover, x, y) || any_area_contains(m_hit, x, y);
}

}  // namespace lumo::surfaces
