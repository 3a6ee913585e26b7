#include "platform/GlobalHotkeys.h"

#include "base/Log.h"
#include "platform/detail/X11Hotkeys.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace lumo::platform {

namespace {

// No shortcut can be taken here: every registration is refused with the reason.
class UnavailableGlobalHotkeys final : public GlobalHotkeys {
 public:
  explicit UnavailableGlobalHotkeys(std::string reason) : m_reason(std::move(reason)) {}
  Result<void> register_shortcut(const Accelerator&) override { return Error(m_reason); }
  void unregister_all() override {}

 private:
  std::string m_reason;
};

bool variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::unique_ptr<GlobalHotkeys> make_global_hotkeys(ShortcutHandler handler, base::Logger& log) {
  if (!variable_set("DISPLAY")) {
    // Wayland gives no program keys meant for another; only its X server (XWayland) would.
    if (variable_set("WAYLAND_DISPLAY"))
      return std::make_unique<UnavailableGlobalHotkeys>("Global shortcuts aren't available in a Wayland session without X.");
    return std::make_unique<UnavailableGlobalHotkeys>("Global shortcuts need a desktop session, and none is running.");
  }
  auto hotkeys = detail::make_x11_hotkeys(std::move(handler), log);
  if (hotkeys) return std::move(*hotkeys);
  log.line(fmt::format("[lumo] global shortcuts: {}", hotkeys.error().message()));
  return std::make_unique<UnavailableGlobalHotkeys>(
      fmt::format("Global shortcuts can't be taken: {}", hotkeys.error().message()));
}

}  // namespace lumo::platform
