// The application's panic hook: every fatal internal error goes into the error log under the
// source "panic", as "<text> (at <file>:<line>)", before the hook it replaced runs.
#pragma once

#include "base/Clock.h"
#include "base/Panic.h"

#include <filesystem>
#include <optional>

namespace lumo::snapshot {

// The hook that logs a panic in the error log of `home` and then runs `earlier` with the same
// information, whether or not the log could be written. It owns `earlier`.
base::PanicHook panic_hook(base::PanicHook earlier, std::optional<std::filesystem::path> home, base::Clock& clock);

// Puts panic_hook in front of the process's hook, once, at the start of the application, and
// lets exceptions that nothing caught reach it. `clock` lives as long as the process.
void install_panic_hook(std::optional<std::filesystem::path> home, base::Clock& clock);

}  // namespace lumo::snapshot
