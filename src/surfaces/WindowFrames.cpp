#include "surfaces/WindowFrames.h"

#include "base/JsonTree.h"
#include "surfaces/NotchState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumo::surfaces {

namespace {

using Json = nlohmann::ordered_json;
using platform::MonitorInfo;

std::int32_t scaled(double value, double scale) { return saturate_i32(nearest(value * scale)); }

// A finite number member (whole or fractional).
std::optional<double> finite_member(const Json& object, std::string_view name) {
  const Json* member = base::find_member(object, name);
  if (!member || !member->is_number()) return std::nullopt;
  const double value = member->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Whether a window at (x, y) of W x H physical pixels shows enough of itself on `work`: 40 logical
// pixels of its width, and its whole top strip of 20 (where the page's drag area is).
bool shows_enough(std::int32_t x, std::int32_t y, std::int32_t width, const records::R& work, double scale) {
  const std::int64_t left = work.x, top = work.y;
  const std::int64_t right = left + work.w, bottom = top + work.h;
  const std::int64_t strip = scaled(20, scale);
  const std::int64_t across = std::min<std::int64_t>(std::int64_t{x} + width, right) - std::max<std::int64_t>(x, left);
  const std::int64_t down = std::min<std::int64_t>(std::int64_t{y} + strip, bottom) - std::max<std::int64_t>(y, top);
  return across >= scaled(40, scale) && down >= strip;
}

// (work + (work size - size) / 2) when the window is smaller, else the work area's start.
std::int32_t centred(std::int32_t start, std::int32_t length, std::int32_t size) {
  if (size < length) return saturate_i32(static_cast<double>(start) + static_cast<double>((std::int64_t{length} - size) / 2));
  return start;
}

records::R centred_on(const MonitorInfo& monitor, double w, double h) {
  const double s = usable_scale(monitor.scale);
  const std::int32_t width = scaled(w, s), height = scaled(h, s);
  return {centred(monitor.work.x, monitor.work.w, width), centred(monitor.work.y, monitor.work.h, height), width,
          height};
}

const MonitorInfo& fallback_monitor(const std::vector<MonitorInfo>& monitors) {
  for (const MonitorInfo& monitor : monitors)
    if (monitor.primary) return monitor;
  return monitors.front();
}

// The monitor the frame was saved on: by name and rectangle, else by rectangle, else by name
// alone: a monitor whose resolution changed since is still the one, and the fractions put the
// window at the same place of its new work area.
const MonitorInfo* saved_monitor(const std::vector<MonitorInfo>& monitors, const FloatFrame::Screen& screen) {
  for (const MonitorInfo& monitor : monitors)
    if (monitor.rect == screen.rect && monitor.name == screen.name) return &monitor;
  for (const MonitorInfo& monitor : monitors)
    if (monitor.rect == screen.rect) return &monitor;
  for (const MonitorInfo& monitor : monitors)
    if (monitor.name == screen.name) return &monitor;
  return nullptr;
}

std::optional<records::R> on_saved_monitor(const FloatFrame& frame, double w, double h, const MonitorInfo& monitor) {
  const double s = usable_scale(monitor.scale);
  const std::int32_t width = scaled(w, s), height = scaled(h, s);
  std::int32_t x = 0, y = 0;
  if (frame.fractions) {
    x = saturate_i32(static_cast<double>(monitor.work.x) + scaled(monitor.work.w, frame.fractions->x));
    y = saturate_i32(static_cast<double>(monitor.work.y) + scaled(monitor.work.h, frame.fractions->y));
  } else if (frame.logical) {
    x = scaled(frame.logical->x, s);
    y = scaled(frame.logical->y, s);
  } else {
    return std::nullopt;
  }
  if (!shows_enough(x, y, width, monitor.work, s)) return std::nullopt;
  return records::R{x, y, width, height};
}

std::optional<records::R> at_logical_position(LogicalPoint at, double w, double h, const MonitorInfo& monitor) {
  const double s = usable_scale(monitor.scale);
  const records::R rect{scaled(at.x, s), scaled(at.y, s), scaled(w, s), scaled(h, s)};
  if (!shows_enough(rect.x, rect.y, rect.w, monitor.work, s)) return std::nullopt;
  return rect;
}

std::int64_t overlap_area(const records::R& a, const records::R& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

// (edge - start) / length to six decimals; 0 for a length below 1.
double fraction_of(std::int32_t edge, std::int32_t start, std::int32_t length) {
  if (length < 1) return 0;
  const double fraction = (static_cast<double>(edge) - start) / length;
  return nearest(fraction * 1'000'000) / 1'000'000;
}

}  // namespace

double usable_scale(double scale) { return scale > 0 ? scale : 1.0; }

std::vector<LogicalRect> monitor_rects_logical(const std::vector<MonitorInfo>& monitors) {
  std::vector<LogicalRect> rects;
  rects.reserve(monitors.size());
  for (const MonitorInfo& monitor : monitors) {
    const double s = usable_scale(monitor.scale);
    rects.push_back({monitor.rect.x / s, monitor.rect.y / s, monitor.rect.w / s, monitor.rect.h / s});
  }
  return rects;
}

std::optional<LogicalPoint> saved_position_on_screen(const std::optional<LogicalPoint>& saved, double width,
                                                     const std::vector<LogicalRect>& rects) {
  if (!saved) return std::nullopt;
  // std::fmin and std::fmax give the other operand for a NaN one, as the rule asks.
  auto overlap = [](double start, double length, double other_start, double other_length) {
    return std::fmin(start + length, other_start + other_length) - std::fmax(start, other_start);
  };
  for (const LogicalRect& rect : rects)
    if (overlap(saved->x, width, rect.x, rect.w) >= 40 && overlap(saved->y, 20, rect.y, rect.h) >= 20) return saved;
  return std::nullopt;
}

std::optional<LogicalPoint> read_logical_position(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json* logical = base::find_member(*value, "logical");
  if (!logical || !logical->is_boolean() || !logical->get<bool>()) return std::nullopt;
  auto x = finite_member(*value, "x");
  auto y = finite_member(*value, "y");
  if (!x || !y) return std::nullopt;
  return LogicalPoint{*x, *y};
}

FloatFrame read_float_frame(const Json* value) {
  FloatFrame frame;
  frame.logical = read_logical_position(value);
  if (!value || !value->is_object()) return frame;
  auto fx = finite_member(*value, "fx");
  auto fy = finite_member(*value, "fy");
  if (fx && fy) frame.fractions = LogicalPoint{*fx, *fy};
  if (const Json* screen = base::find_member(*value, "screen"); screen && screen->is_object()) {
    const std::string* name = base::string_member(*screen, "name");
    const Json* rect = base::find_member(*screen, "rect");
    if (name && rect)
      if (auto read = records::deserialize_rect(*rect)) frame.screen = FloatFrame::Screen{*name, *read};
  }
  return frame;
}

std::optional<FloatSize> read_float_size(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto w = finite_member(*value, "w");
  auto h = finite_member(*value, "h");
  if (!w || !h) return std::nullopt;
  return FloatSize{std::clamp(*w, 240.0, 900.0), std::clamp(*h, 90.0, 1400.0)};
}

Json float_size_value(double w, double h) {
  Json size = Json::object();
  size["w"] = w;
  size["h"] = h;
  return size;
}

std::optional<records::R> float_frame_rect(const FloatFrame& frame, double w, double h,
                                           const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const MonitorInfo& fallback = fallback_monitor(monitors);
  if (frame.screen) {
    // A saved monitor that is gone leaves the saved position unused altogether.
    if (const MonitorInfo* monitor = saved_monitor(monitors, *frame.screen))
      if (auto rect = on_saved_monitor(frame, w, h, *monitor)) return rect;
  } else if (frame.logical) {
    if (auto rect = at_logical_position(*frame.logical, w, h, fallback)) return rect;
    for (const MonitorInfo& monitor : monitors)
      if (auto rect = at_logical_position(*frame.logical, w, h, monitor)) return rect;
  }
  return centred_on(fallback, w, h);
}

std::optional<Json> float_position_value(const records::R& window, const std::vector<MonitorInfo>& monitors) {
  const MonitorInfo* holder = nullptr;
  std::int64_t best = 0;
  for (const MonitorInfo& monitor : monitors) {
    const std::int64_t area = overlap_area(window, monitor.rect);
    // Among equal areas the later monitor wins.
    if (area > 0 && area >= best) {
      best = area;
      holder = &monitor;
    }
  }
  if (!holder) return std::nullopt;
  const double s = usable_scale(holder->scale);
  Json value = Json::object();
  value["x"] = nearest(window.x / s);
  value["y"] = nearest(window.y / s);
  value["logical"] = true;
  value["fx"] = fraction_of(window.x, holder->work.x, holder->work.w);
  value["fy"] = fraction_of(window.y, holder->work.y, holder->work.h);
  Json screen = Json::object();
  screen["name"] = holder->name;
  screen["rect"] = records::rect_to_value(holder->rect);
  value["screen"] = std::move(screen);
  return value;
}

Json float_window_position(const std::optional<records::R>& window, const std::vector<MonitorInfo>& monitors, double x,
                           double y) {
  if (window)
    if (auto measured = float_position_value(*window, monitors)) return std::move(*measured);
  Json given = Json::object();
  given["x"] = x;
  given["y"] = y;
  given["logical"] = true;
  return given;
}

std::optional<FrameRecord> parse_frame_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = finite_member(value, "x");
  auto y = finite_member(value, "y");
  auto w = finite_member(value, "w");
  auto h = finite_member(value, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  if (*w < 340 || *h < 200) return std::nullopt;
  return FrameRecord{*x, *y, *w, *h};
}

HubFrame read_hub_frame(const Json* saved, const std::vector<MonitorInfo>& monitors) {
  if (!saved) return {};
  const Json* zoomed = base::find_member(*saved, "zoomed");
  const bool is_zoomed = zoomed && zoomed->is_boolean() && zoomed->get<bool>();
  auto frame = parse_frame_record(*saved);
  if (!frame) return {};
  for (const MonitorInfo& monitor : monitors) {
    const double s = usable_scale(monitor.scale);
    const double mx = monitor.rect.x / s, my = monitor.rect.y / s;
    const double mw = monitor.rect.w / s, mh = monitor.rect.h / s;
    const double across = std::min(frame->x + frame->w, mx + mw) - std::max(frame->x, mx);
    const double down = std::min(frame->y + 20, my + mh) - std::max(frame->y, my);
    if (across >= 40 && down >= 20) return HubFrame{true, is_zoomed, frame->x, frame->y, frame->w, frame->h};
  }
  return {};
}

Json hub_frame_value(const FrameRecord& frame, bool zoomed, const Json* saved) {
  Json value = Json::object();
  std::optional<FrameRecord> kept = frame;
  if (zoomed) kept = saved ? parse_frame_record(*saved) : std::nullopt;
  if (kept) {
    value["x"] = kept->x;
    value["y"] = kept->y;
    value["w"] = kept->w;
    value["h"] = kept->h;
  }
  value["zoomed"] = zoomed;
  return value;
}

std::optional<MonitorInfo> dialog_monitor(const std::vector<MonitorInfo>& monitors,
                                          const std::optional<MonitorInfo>& notch) {
  if (notch) return notch;
  if (monitors.empty()) return std::nullopt;
  return fallback_monitor(monitors);
}

records::R centered_window_rect(const MonitorInfo& monitor, double w, double h, std::int32_t frame_w,
                                std::int32_t frame_h, double window_scale) {
  const double m = usable_scale(window_scale);
  const double v = usable_scale(monitor.scale);
  const std::int32_t width = scaled(w + std::max(frame_w, 0) / m, v);
  const std::int32_t height = scaled(h + std::max(frame_h, 0) / m, v);
  return {centred(monitor.work.x, monitor.work.w, width), centred(monitor.work.y, monitor.work.h, height), width,
          height};
}

}  // namespace lumo::surfaces
