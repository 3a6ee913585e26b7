#include "platform/ScreenCapture.h"

#include "platform/detail/X11Capture.h"

namespace lumo::platform {

// FIXME: capture through X11 (XGetImage, one image per monitor) when a display is there.
Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool) {
  return Error("screen capture isn't available on this system");
}

Result<std::unique_ptr<ScreenAreaReader>> open_screen_area_reader() {
  return detail::open_x11_area_reader();
}

}  // namespace lumo::platform
