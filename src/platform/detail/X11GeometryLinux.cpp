#include "platform/detail/X11Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace lumo::platform::detail {

namespace {

std::int32_t clamp_i32(unsigned long value) {
  return std::int32_t(std::min<unsigned long>(value, std::numeric_limits<std::int32_t>::max()));
}

// Half-open ranges [a, a_end) and [b, b_end) share at least one pixel.
bool overlaps(std::int64_t a, std::int64_t a_end, std::int64_t b, std::int64_t b_end) {
  return a < b_end && b < a_end;
}

// The side a panel keeps room on (the largest of its four), how much it keeps there, and whether
// its thickness across that side is its width (left and right) or its height.
struct StrutSide {
  std::int32_t kept = 0;
  bool across_is_width = false;
};

StrutSide strut_side(const Strut& strut, const records::R& rect) {
  StrutSide side;
  side.kept = std::max({strut.left, strut.right, strut.top, strut.bottom});
  if (side.kept == 0) {
    // Keeping nothing: it lies along its longer side.
    side.across_is_width = rect.w < rect.h;
  } else {
    side.across_is_width = side.kept == strut.left || side.kept == strut.right;
  }
  return side;
}

}  // namespace

std::optional<Strut> strut_from_values(const std::vector<unsigned long>& values,
                                       std::int32_t screen_width, std::int32_t screen_height) {
  Strut s;
  if (values.size() != 12 && values.size() != 4) return std::nullopt;
  s.left = clamp_i32(values[0]);
  s.right = clamp_i32(values[1]);
  s.top = clamp_i32(values[2]);
  s.bottom = clamp_i32(values[3]);
  if (values.size() == 12) {
    s.left_start_y = clamp_i32(values[4]);
    s.left_end_y = clamp_i32(values[5]);
    s.right_start_y = clamp_i32(values[6]);
    s.right_end_y = clamp_i32(values[7]);
    s.top_start_x = clamp_i32(values[8]);
    s.top_end_x = clamp_i32(values[9]);
    s.bottom_start_x = clamp_i32(values[10]);
    s.bottom_end_x = clamp_i32(values[11]);
  } else {
    s.left_end_y = s.right_end_y = std::max(0, screen_height - 1);
    s.top_end_x = s.bottom_end_x = std::max(0, screen_width - 1);
  }
  return s;
}

records::R work_area(const records::R& monitor, const std::vector<Strut>& struts,
                     std::int32_t screen_width, std::int32_t screen_height) {
  std::int64_t left = monitor.x, top = monitor.y;
  std::int64_t right = std::int64_t{monitor.x} + monitor.w;
  std::int64_t bottom = std::int64_t{monitor.y} + monitor.h;
  const std::int64_t m_left = left, m_top = top, m_right = right, m_bottom = bottom;
  for (const Strut& s : struts) {
    // Each side keeps a band from the screen's edge inwards; the start and end values are
    // inclusive pixel positions along that side.
    if (s.left > 0 && overlaps(0, s.left, m_left, m_right) &&
        overlaps(s.left_start_y, std::int64_t{s.left_end_y} + 1, m_top, m_bottom)) {
      left = std::max<std::int64_t>(left, s.left);
    }
    if (s.right > 0 && overlaps(std::int64_t{screen_width} - s.right, screen_width, m_left, m_right) &&
        overlaps(s.right_start_y, std::int64_t{s.right_end_y} + 1, m_top, m_bottom)) {
      right = std::min<std::int64_t>(right, std::int64_t{screen_width} - s.right);
    }
    if (s.top > 0 && overlaps(0, s.top, m_top, m_bottom) &&
        overlaps(s.top_start_x, std::int64_t{s.top_end_x} + 1, m_left, m_right)) {
      top = std::max<std::int64_t>(top, s.top);
    }
    if (s.bottom > 0 &&
        overlaps(std::int64_t{screen_height} - s.bottom, screen_height, m_top, m_bottom) &&
        overlaps(s.bottom_start_x, std::int64_t{s.bottom_end_x} + 1, m_left, m_right)) {
      bottom = std::min<std::int64_t>(bottom, std::int64_t{screen_height} - s.bottom);
    }
  }
  // Struts that leave nothing still leave an empty area inside the monitor.
  left = std::min(left, m_right);
  top = std::min(top, m_bottom);
  right = std::clamp(right, left, m_right);
  bottom = std::clamp(bottom, top, m_bottom);
  return {std::int32_t(left), std::int32_t(top), std::int32_t(right - left),
          std::int32_t(bottom - top)};
}

double scale_from_resources(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    (void)ptr;  // trailing text after the number is allowed
    if (ec == std::errc() && std::isfinite(dpi) && dpi > 0) return dpi / 96.0;
    return 1.0;
  }
  return 1.0;
}

PanelReach panel_reach(const Strut& strut, const records::R& rect, bool visible,
                       std::optional<records::R> largest) {
  StrutSide side = strut_side(strut, rect);
  std::int32_t now = side.across_is_width ? rect.w : rect.h;
  std::int32_t most = largest ? (side.across_is_width ? largest->w : largest->h) : now;
  PanelReach reach;
  reach.autohide = std::max(most, now) > side.kept;
  reach.raised = reach.autohide && visible && now > side.kept;
  return reach;
}

}  // namespace lumo::platform::detail
