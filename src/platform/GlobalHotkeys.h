// System-wide shortcuts: keys that reach Lumo whichever window has the focus.
#pragma once

#include "base/Result.h"
#include "platform/Accelerator.h"

#include <memory>

namespace lumo::platform {

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // Takes the shortcut system-wide; fails with a sentence when it can't (another program holds it,
  // or this system has no global shortcuts).
  virtual Result<void> register_shortcut(const Accelerator& accelerator) = 0;
  // Gives back every shortcut taken so far.
  virtual void unregister_all() = 0;
};

// The desktop's global shortcuts.
std::unique_ptr<GlobalHotkeys> make_global_hotkeys();

}  // namespace lumo::platform
