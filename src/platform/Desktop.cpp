#include "platform/Desktop.h"

#include <algorithm>
#include <limits>

namespace lumo::platform {

namespace {

// Distance along one axis from the half-open range [lo, lo + len) to the range [a, b).
std::int64_t gap(std::int64_t lo, std::int64_t len, std::int64_t a, std::int64_t b) {
  std::int64_t hi = lo + len;
  if (b <= lo) return lo - b + 1;
  if (a >= hi) return a - hi + 1;
  return 0;
}

std::int64_t distance_squared(const records::R& rect, std::int64_t left, std::int64_t top,
                              std::int64_t right, std::int64_t bottom) {
  std::int64_t dx = gap(rect.x, rect.w, left, right);
  std::int64_t dy = gap(rect.y, rect.h, top, bottom);
  return dx * dx + dy * dy;
}

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// The monitor with the smallest distance to the range; the first of equals.
std::optional<MonitorInfo> closest(const std::vector<MonitorInfo>& monitors, std::int64_t left,
                                   std::int64_t top, std::int64_t right, std::int64_t bottom) {
  const MonitorInfo* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const MonitorInfo& monitor : monitors) {
    std::int64_t d = distance_squared(monitor.rect, left, top, right, bottom);
    if (d < best_distance) {
      best = &monitor;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace

std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, Point point) {
  return closest(monitors, point.x, point.y, std::int64_t{point.x} + 1, std::int64_t{point.y} + 1);
}

std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, records::R rect) {
  const MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const MonitorInfo& monitor : monitors) {
    std::int64_t area = overlap(monitor.rect.x, monitor.rect.w, rect.x, rect.w) *
                        overlap(monitor.rect.y, monitor.rect.h, rect.y, rect.h);
    if (area > best_area) {
      best = &monitor;
      best_area = area;
    }
  }
  if (best) return *best;
  // An empty rectangle still has a place: take it as its top-left pixel.
  std::int64_t right = std::int64_t{rect.x} + std::max(rect.w, 1);
  std::int64_t bottom = std::int64_t{rect.y} + std::max(rect.h, 1);
  return closest(monitors, rect.x, rect.y, right, bottom);
}

std::optional<MonitorInfo> Desktop::monitor_of(NativeWindow window) {
  std::optional<records::R> rect = window_rect(window);
  if (!rect) return std::nullopt;
  return nearest_monitor(monitors(), *rect);
}

}  // namespace lumo::platform
