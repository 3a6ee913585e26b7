// The pictures of the user's displays: whole displays as PNG for screenshots, and small areas of
// the screen as raw pixels for the notch's shade.
#pragma once

#include "base/Result.h"
#include "platform/Desktop.h"
#include "records/WindowPlacement.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumo::platform {

// Each captured display's number (from 1) with its image as PNG bytes: every display, or the one
// under the pointer only; or why nothing could be captured.
Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool all_displays);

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
