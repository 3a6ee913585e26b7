// Where the application's secondary windows come back: the floating windows' saved frames
// ("board_pos", "progress_pos") re-fitted to the monitors as they are now, and their saved sizes
// ("board_size", "progress_size"), the hub's saved frame ("hub_frame"), and a dialog-like window
// centred on a monitor. Pure rules over monitor lists and settings values; the windows themselves
// are moved by WindowMoves.
#pragma once

#include "platform/Desktop.h"
#include "records/WindowPlacement.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumo::surfaces {

struct LogicalPoint {
  double x = 0;
  double y = 0;

  bool operator==(const LogicalPoint&) const = default;
};

// A monitor's rectangle in logical pixels: its position and size divided by its scale factor.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const LogicalRect&) const = default;
};

// The monitors' rectangles in logical pixels, in the order of `monitors`.
std::vector<LogicalRect> monitor_rects_logical(const std::vector<platform::MonitorInfo>& monitors);

// The saved top-left point of a window `width` wide, kept when on one of `rects` at least 40 px of
// [x, x + width] and 20 px of its top strip [y, y + 20] lie on the monitor; its height plays no
// part. In the overlaps' minimum and maximum a NaN operand yields the other. None otherwise.
std::optional<LogicalPoint> saved_position_on_screen(const std::optional<LogicalPoint>& saved, double width,
                                                     const std::vector<LogicalRect>& rects);

// A floating window's saved frame, part by part: a part that does not read is absent and the
// others still count.
struct FloatFrame {
  struct Screen {
    std::string name;
    records::R rect;

    bool operator==(const Screen&) const = default;
  };
  // {"logical": true, "x", "y"} with finite numbers, logical pixels.
  std::optional<LogicalPoint> logical;
  // "fx", "fy": the left and top edge as fractions of the work area of the monitor it was on.
  std::optional<LogicalPoint> fractions;
  // "screen": {"name", "rect"}: that monitor.
  std::optional<Screen> screen;

  bool operator==(const FloatFrame&) const = default;
};

// The point of {"logical": true, "x", "y"} with finite numbers; none for anything else ("logical"
// given as 1 included).
std::optional<LogicalPoint> read_logical_position(const nlohmann::ordered_json* value);

// The saved value of "<label>_pos", or none.
FloatFrame read_float_frame(const nlohmann::ordered_json* value);

// A floating window's saved size ("<label>_size"), logical pixels of page.
struct FloatSize {
  double w = 0;
  double h = 0;

  bool operator==(const FloatSize&) const = default;
};

// The saved value of "<label>_size": {"w", "h"} with finite numbers, kept within 240..900 x
// 90..1400; none for anything else.
std::optional<FloatSize> read_float_size(const nlohmann::ordered_json* value);
// What board_size_set and progress_size_set save: {"w", "h"}, the numbers as received.
nlohmann::ordered_json float_size_value(double w, double h);

// Where a floating window of logical size w x h opens: on the monitor it was saved on (by name
// and rectangle, by rectangle, by name), at the same place of that monitor's work area (also after
// a change of resolution or scale); at an old-style
// logical position on the first monitor that shows its top strip (the primary tried first); else
// centred on the primary monitor's work area. None without monitors.
std::optional<records::R> float_frame_rect(const FloatFrame& frame, double w, double h,
                                           const std::vector<platform::MonitorInfo>& monitors);

// The value saved for a floating window whose outer rectangle is `window`: its logical position,
// its place as fractions of the work area of the monitor holding most of it, and that monitor.
// None when it lies on no monitor.
std::optional<nlohmann::ordered_json> float_position_value(const records::R& window,
                                                           const std::vector<platform::MonitorInfo>& monitors);

// What board_pos_set and progress_pos_set save: the measured value, or {"x", "y", "logical": true}
// with the numbers the page gave when the window cannot be measured.
nlohmann::ordered_json float_window_position(const std::optional<records::R>& window,
                                             const std::vector<platform::MonitorInfo>& monitors, double x,
                                             double y);

// The hub's saved frame, logical pixels: the outer left and top, the client width and height.
struct HubFrame {
  bool valid = false;
  bool zoomed = false;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const HubFrame&) const = default;
};

struct FrameRecord {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const FrameRecord&) const = default;
};

// x, y, w, h of a "hub_frame" value: all finite numbers, w at least 340 and h at least 200.
std::optional<FrameRecord> parse_frame_record(const nlohmann::ordered_json& value);

// The saved "hub_frame" read against the monitors: valid when at least 40 logical pixels of its
// width and its whole top strip of 20 lie on one monitor (rectangles converted to logical pixels
// with each monitor's scale).
HubFrame read_hub_frame(const nlohmann::ordered_json* saved, const std::vector<platform::MonitorInfo>& monitors);

// The new "hub_frame": the frame with zoomed false; while zoomed, the earlier valid frame kept with
// zoomed true, or {"zoomed": true} alone when there is none.
nlohmann::ordered_json hub_frame_value(const FrameRecord& frame, bool zoomed, const nlohmann::ordered_json* saved);

// The monitor a dialog-like window is centred on: the notch bar's (`notch`), else the primary,
// else the first; none without monitors.
std::optional<platform::MonitorInfo> dialog_monitor(const std::vector<platform::MonitorInfo>& monitors,
                                                    const std::optional<platform::MonitorInfo>& notch);

// The outer rectangle of a window that must show w x h logical pixels of page, centred on
// `monitor`'s work area: the frame (outer minus client size, physical pixels of a window at scale
// `window_scale`) is added to the page area before scaling to the monitor.
records::R centered_window_rect(const platform::MonitorInfo& monitor, double w, double h, std::int32_t frame_w,
                                std::int32_t frame_h, double window_scale);

// A monitor scale as the rules use it: 1.0 for 0, a negative value or NaN.
double usable_scale(double scale);

}  // namespace lumo::surfaces
