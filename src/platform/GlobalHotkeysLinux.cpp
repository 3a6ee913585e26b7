#include "platform/GlobalHotkeys.h"

#include <cstdlib>

namespace lumo::platform {

namespace {

// FIXME: shortcuts are taken with XGrabKey once the X11 input layer is built; until then every
// registration is refused with a sentence the settings can show.
class UnavailableGlobalHotkeys final : public GlobalHotkeys {
 public:
  Result<void> register_shortcut(const Accelerator&) override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
      return Error("Global shortcuts need a desktop session, and none is running.");
    return Error("Global shortcuts are not available on this system yet.");
  }
  void unregister_all() override {}
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_global_hotkeys() {
  return std::make_unique<UnavailableGlobalHotkeys>();
}

}  // namespace lumo::platform
