// The global shortcuts on X11: passive key grabs on the root window, on a display connection and
// a reading thread of their own.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/GlobalHotkeys.h"

#include <memory>

namespace lumo::platform::detail {

// Opens the display named by DISPLAY and starts the thread that reads the grabbed keys; the
// display's error when it can't be opened.
Result<std::unique_ptr<GlobalHotkeys>> make_x11_hotkeys(ShortcutHandler handler, base::Logger& log);

}  // namespace lumo::platform::detail
