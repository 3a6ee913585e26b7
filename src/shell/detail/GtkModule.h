// The desktop window backend (GTK 3 windows with one WebKitGTK web view each) is built as a module
// of its own, "liblumo-gtk-shell.so" beside the program, and loaded only when windows are shown:
// headless runs and the helper tools never load GTK or WebKit. The module exports one entry.
#pragma once

#include "shell/detail/WindowBackend.h"

#include <memory>

namespace lumo::shell::detail {

inline constexpr const char* kGtkModuleFile = "liblumo-gtk-shell.so";

// The entry's name carries the version of the module's interface (WindowBackend, WindowEvents,
// WindowSpec and the types they use): change it with them, so a module from another build is
// refused instead of misread.
inline constexpr const char* kGtkModuleEntry = "lumo_gtk_backend_v6";

// Makes the backend; must be called on the thread that will run the loop; fails when no display
// can be opened.
using GtkModuleEntry = Result<std::unique_ptr<WindowBackend>> (*)(WindowEvents& events, base::Logger& log);

}  // namespace lumo::shell::detail
