// The desktop application's start and whole life: the shell with its hooks and the command
// dispatcher, then the event loop on the calling (main) thread until the application exits.
#pragma once

#include <span>
#include <string>

namespace lumo::app {

// `args` is the command line, program path first. "--headless" (or no display) runs the headless
// shell. Returns the process exit code.
int run(std::span<const std::string> args);

}  // namespace lumo::app
