// The pictures of the user's screen: whole displays (as pixels, or as PNG for screenshots), one
// window, and small areas of the screen as raw pixels for the notch's shade.
#pragma once

#include "base/Result.h"
#include "platform/Desktop.h"
#include "records/WindowPlacement.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumo::platform {

// Displays in the order screenshots number them: the primary one first, then the others by
// their left edge and then their top edge; monitors of no size are left out.
std::vector<MonitorInfo> display_order(std::vector<MonitorInfo> monitors);

// Each display's number (from 1, in display_order) with its pixels: every display, or the first
// only. A display that can't be read is skipped (its number with it) while another one can be;
// when none can, the last failure as "display <n>: <why>". "no display found" without displays.
Result<std::vector<std::pair<int, CapturedImage>>> capture_displays(Desktop& desktop, bool all_displays);
// The same on the user's desktop; "no screen to capture" when it can't be reached.
Result<std::vector<std::pair<int, CapturedImage>>> capture_displays(bool all_displays);

// capture_displays with each image as PNG bytes (encode_screenshot_png).
Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool all_displays);

// The pixels of a top-level window as the screen shows it, frame included. The screen is copied
// only while nothing covers the window. Errors: "the window isn't open" (no such window, or gone
// while it was read), "the window is minimized", "the window has no size", "the window couldn't
// draw itself, and it isn't alone in front" (covered, or not shown), "the screen came back black",
// and the screen read's own failure.
Result<CapturedImage> capture_window_image(Desktop& desktop, NativeWindow window);
// The same on the user's desktop; "no screen to capture" when it can't be reached.
Result<CapturedImage> capture_window_image(NativeWindow window);

// Reads areas of the screen as they are shown, over a connection of its own: one reader per
// thread.
class ScreenAreaReader {
 public:
  virtual ~ScreenAreaReader() = default;
  // Whether the user's desktop has the input, so that its pixels may be read: false while the
  // screen is locked or blanked by the screen saver.
  virtual bool input_desktop_open() = 0;
  // The pixels of `area` (physical screen pixels); an error for an area off the screen or a read
  // that fails.
  virtual Result<CapturedImage> read_area(records::R area) = 0;
};

// A reader on the display named by DISPLAY; an error when there is none.
Result<std::unique_ptr<ScreenAreaReader>> open_screen_area_reader();

}  // namespace lumo::platform
