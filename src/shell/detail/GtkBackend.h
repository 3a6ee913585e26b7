// The desktop window backend: GTK 3 windows with one WebKitGTK web view each, on the GTK main loop
// of the thread that made it. The web views load their pages from the bridge like any browser
// would, so both backends serve exactly the same pages, checks and bridge.
#pragma once

#include "shell/detail/WindowBackend.h"

#include <memory>

namespace lumo::shell::detail {

// Must be called on the thread that will run the loop; fails when no display can be opened.
Result<std::unique_ptr<WindowBackend>> make_gtk_backend(WindowEvents& events, base::Logger& log);

}  // namespace lumo::shell::detail
