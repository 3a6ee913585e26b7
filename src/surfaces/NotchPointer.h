// The notch's side of the system-wide pointer hook: press by press, whether a press belongs to the
// bar, the speech bubble, a floating window or nobody; what it records in the pointer-button
// table and posts to the notch input channel; and the physical button state raw input reports.
// Also the point conversions and tests the notch's commands share with it.
#pragma once

#include "platform/PointerHook.h"
#include "surfaces/NotchShared.h"

#include <cstdint>
#include <optional>

namespace lumo::platform {
class Desktop;
}

namespace lumo::surfaces {

class NotchState;
class WatchValues;

// A point in logical pixels relative to a window's top-left corner.
struct LocalPoint {
  double x = 0;
  double y = 0;
};

// The scale of a window (its monitor's DPI / 96; on X11 the screen's); 1 when it can't be read or
// is not positive.
double window_scale(platform::Desktop& desk, NativeWindow window);

// `point` relative to the window's top-left corner, divided by `scale`; nullopt when the window
// is none or its rectangle can't be read.
std::optional<LocalPoint> local_point(platform::Desktop& desk, NativeWindow window, double scale, ScreenPoint point);

// Whether the pointer lies in the bar's hover or hit areas; true while the notch window is not
// known yet or its rectangle can't be read (so the bar never hides under the pointer).
bool pointer_in_notch(platform::Desktop& desk, const NotchShared& shared, const NotchState& state);

// The floating window a press at `point` goes to: `owner` at once when a floating window already
// owns a pending press; else the floating window the taskbar watch last saw under the pointer,
// when that look was within 6 pixels of `point`, the window is visible and `point` lies inside
// its last rectangle less its frame.
std::optional<NativeWindow> float_window_at(platform::Desktop& desk, NotchShared& shared, const WatchValues& watch,
                                            std::optional<NativeWindow> owner, ScreenPoint point);

// What the hook reaches. The desktop is the hook thread's own connection.
struct NotchHookParts {
  NotchShared& shared;
  NotchState& state;
  const WatchValues& watch;
  platform::Desktop& desk;
};

class NotchMouseHook final : public platform::PointerHookHandler {
 public:
  explicit NotchMouseHook(NotchHookParts parts) : m_parts(parts) {}

  platform::HookVerdict pointer_input(const platform::PointerInput& input) override;
  void raw_buttons(std::uint8_t down, std::uint8_t up) override;

 private:
  enum class Target : std::uint8_t { None, Bar, Bubble };

  platform::HookVerdict moved(ScreenPoint point);
  platform::HookVerdict pressed(const platform::PointerInput& input);
  platform::HookVerdict released(std::uint8_t button, ScreenPoint point);
  platform::HookVerdict pressed_on_float(const platform::PointerInput& input);
  Target target_at(ScreenPoint point, std::optional<LocalPoint>& local);
  double notch_scale();

  NotchHookParts m_parts;
  // The notch window's scale, read again at most every 2 seconds: reading it takes a look at the
  // monitors, which a press must not wait for every time.
  double m_scale = 1.0;
  std::uint64_t m_scale_read = 0;
};

}  // namespace lumo::surfaces
