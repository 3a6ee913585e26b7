// The headless window backend: the event loop is a task queue on the thread that runs it, and
// windows are records of their attributes and state; any browser shows their pages.
#pragma once

#include "shell/detail/WindowBackend.h"

#include <memory>

namespace lumo::shell::detail {

std::unique_ptr<WindowBackend> make_headless_backend(WindowEvents& events);

}  // namespace lumo::shell::detail
