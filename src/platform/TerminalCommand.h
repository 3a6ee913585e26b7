// The command a terminal runs, as the terminal list and the list of commands running in
// terminals show it: a terminal that Lumo started for a command echoes a line of its marker
// text followed by "-- " and the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The rest of `line` after `marker` and "-- ", trimmed, when the terminal has a marker, the line
// begins with it and the rest is not blank; otherwise nothing.
std::optional<std::string> terminal_command_name(std::string_view line, std::optional<std::string_view> marker);

}  // namespace lumo::platform
