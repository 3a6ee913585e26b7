#include "platform/ScreenCapture.h"

namespace lumo::platform {

// FIXME: capture through X11 (XGetImage, one image per monitor) when a display is there.
Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool) {
  return Error("screen capture isn't available on this system");
}

}  // namespace lumo::platform
