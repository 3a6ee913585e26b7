#include "surfaces/NotchShape.h"

#include "surfaces/SurfaceEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lumo::surfaces {

std::vector<shell::WindowArea> notch_shown_shape(const std::optional<NotchPlacement>& placed,
                                                 const std::vector<NotchArea>& shown) {
  const double scale = placed && placed->scale > 0 ? placed->scale : 1.0;
  // Before the bar is placed its window's size is not known here: only the corner cuts.
  const double width = placed ? placed->width : std::numeric_limits<std::int32_t>::max();
  const double height = placed ? placed->height : std::numeric_limits<std::int32_t>::max();
  std::vector<shell::WindowArea> shape;
  for (const NotchArea& area : shown) {
    if (!std::isfinite(area.x) || !std::isfinite(area.y) || !std::isfinite(area.w) || !std::isfinite(area.h))
      continue;
    const double left = std::max(0.0, std::floor(area.x * scale));
    const double top = std::max(0.0, std::floor(area.y * scale));
    const double right = std::min(width, std::ceil((area.x + area.w) * scale));
    const double bottom = std::min(height, std::ceil((area.y + area.h) * scale));
    if (!(right > left) || !(bottom > top)) continue;
    shape.push_back({saturate_i32(left), saturate_i32(top), saturate_i32(right - left), saturate_i32(bottom - top)});
  }
  return shape;
}

Result<void> NotchShape::apply() {
  if (!m_shell.has_window(kNotchLabel)) return {};
  return m_shell.set_shown_shape(kNotchLabel, notch_shown_shape(m_state.placed(), m_state.shown()));
}

void NotchShape::follow_notch_shape() {
  // The shape is read when the task runs: of several changes in a row, each applies the latest.
  m_shell.post([this] {
    // best effort: a bar whose window went away has no shape to take; the next change tries again
    (void)apply();
  });
}

void NotchShape::shape_notch_window() {
  // best effort: as above
  (void)apply();
}

}  // namespace lumo::surfaces
