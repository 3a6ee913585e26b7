#include "platform/ScreenCapture.h"

#include "platform/detail/X11Capture.h"

namespace lumo::platform {

namespace {

// A connection of its own for one capture, following no changes: nothing is kept between
// captures.
Result<std::unique_ptr<Desktop>> open_capture_desktop() {
  auto desktop = create_x11_desktop(DeskChange::Nothing);
  if (!desktop) return Error("no screen to capture");
  return std::move(*desktop);
}

}  // namespace

Result<std::vector<std::pair<int, CapturedImage>>> capture_displays(bool all_displays) {
  std::unique_ptr<Desktop> desktop = TRY(open_capture_desktop());
  return capture_displays(*desktop, all_displays);
}

Result<CapturedImage> capture_window_image(NativeWindow window) {
  std::unique_ptr<Desktop> desktop = TRY(open_capture_desktop());
  return capture_window_image(*desktop, window);
}

Result<std::unique_ptr<ScreenAreaReader>> open_screen_area_reader() {
  return detail::open_x11_area_reader();
}

}  // namespace lumo::platform
