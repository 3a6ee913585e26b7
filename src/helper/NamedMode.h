// The helper-tool role of a program file: under one of the helper tools' names ("lumo_ask",
// "lumo_tasks", ...) the program runs that tool.
#pragma once

#include <optional>

namespace lumo::helper {

// The tool's exit code when the program file carries a tool's name; nullopt otherwise (the
// program goes on with its next role). Reads the program's path, the command line and the
// standard streams itself.
std::optional<int> run_named_mode();

}  // namespace lumo::helper
