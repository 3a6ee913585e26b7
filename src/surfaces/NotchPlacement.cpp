// The placement rules of NotchState.h: which monitor the bar goes on, and where on it.
#include "surfaces/NotchState.h"

#include "platform/Desktop.h"

#include <algorithm>
#include <cmath>

namespace lumo::surfaces {

const platform::MonitorInfo* pick_monitor(const std::vector<platform::MonitorInfo>& monitors,
                                          const std::optional<std::string>& name,
                                          const std::optional<records::R>& rect) {
  if (name) {
    // Only the first monitor of that name counts; when its rectangle changed, the name no longer
    // tells which monitor was meant.
    auto named = std::find_if(monitors.begin(), monitors.end(),
                              [&](const platform::MonitorInfo& m) { return m.name == *name; });
    if (named != monitors.end() && (!rect || named->rect == *rect)) return &*named;
  }
  if (rect) {
    for (const platform::MonitorInfo& m : monitors)
      if (m.rect == *rect) return &m;
  }
  for (const platform::MonitorInfo& m : monitors)
    if (m.primary) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

namespace {

// Where the bar starts along one axis of the work area: centred on `c`, kept inside
// [start, start + length - size]; at the start when it is longer than the work area.
std::int32_t place_along(double c, std::int32_t start, std::int32_t length, std::int32_t size) {
  const std::int64_t last = std::int64_t{start} + length - size;
  if (last < start) return start;
  const std::int64_t at = saturate_i32(nearest(c - 0.5 * size));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, start, last));
}

}  // namespace

NotchPlacement compute_notch_placement(const platform::MonitorInfo& monitor, const records::Want& want) {
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  NotchPlacement placed;
  placed.width = saturate_i32(nearest(s * want.w));
  placed.height = saturate_i32(nearest(want.h * s));
  // std::clamp passes a NaN through; a NaN position counts as the start of the edge.
  const double p = std::isnan(want.pos) ? 0.0 : std::clamp(want.pos, 0.0, 1.0);
  const records::R& work = monitor.work;
  double offset = 0;
  switch (want.edge) {
    case records::Edge::Top:
    case records::Edge::Bottom: {
      const double c = p * work.w + work.x;
      placed.x = place_along(c, work.x, work.w, placed.width);
      placed.y = want.edge == records::Edge::Top
                     ? work.y
                     : saturate_i32(double(work.y) + double(work.h) - double(placed.height));
      offset = c - placed.x;
      break;
    }
    case records::Edge::Left:
    case records::Edge::Right: {
      const double c = p * work.h + work.y;
      placed.y = place_along(c, work.y, work.h, placed.height);
      placed.x = want.edge == records::Edge::Left
                     ? work.x
                     : saturate_i32(double(work.x) + double(work.w) - double(placed.width));
      offset = c - placed.y;
      break;
    }
  }
  placed.anchor = nearest(2 * offset / s) * 0.5;
  placed.monitor = monitor.name;
  placed.monitor_rect = monitor.rect;
  placed.scale = s;
  placed.w = want.w;
  placed.h = want.h;
  placed.edge = want.edge;
  return placed;
}

}  // namespace lumo::surfaces
