// System-wide shortcuts: keys that reach Lumo whichever window has the focus.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/Accelerator.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumo::platform {

enum class ShortcutState : std::uint8_t { Pressed, Released };

// Told of every press and release of a shortcut taken with register_shortcut, on the shortcuts'
// own thread: answer at once (hand the work to another thread).
using ShortcutHandler = std::function<void(const Accelerator& shortcut, ShortcutState state)>;

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // Takes the shortcut system-wide; fails with a sentence when it can't (another program holds it,
  // or this system has no global shortcuts).
  virtual Result<void> register_shortcut(const Accelerator& accelerator) = 0;
  // Gives back every shortcut taken so far.
  virtual void unregister_all() = 0;
};

// The desktop's global shortcuts, on a connection and a thread of their own; `handler` hears the
// shortcuts taken. Without a desktop every registration is refused with a sentence the settings
// can show.
std::unique_ptr<GlobalHotkeys> make_global_hotkeys(ShortcutHandler handler, base::Logger& log);

}  // namespace lumo::platform
