#include "platform/Desktop.h"

namespace lumo::platform {

// FIXME: the X11 connection; until it is built every caller goes without a desktop.
Result<std::unique_ptr<Desktop>> create_x11_desktop() {
  return Error("The desktop is not available: this build has no X11 connection.");
}

}  // namespace lumo::platform
