// The application's command line: the options `lumo` takes when it runs as the desktop
// application, its usage text and its version line.
#pragma once

#include "base/Result.h"

#include <span>
#include <string>
#include <string_view>

namespace lumo::app {

struct CommandLine {
  bool headless = false;  // "--headless": serve the windows to a browser
  bool login = false;     // "--login": the system started Lumo at login
  bool help = false;      // "--help" or "-h"
  bool version = false;   // "--version"
};

// Reads the arguments after the program path. Words that are no option (a second start may pass
// a folder) are left alone; "--lumo-ctrl-c" anywhere but first is no role switch and is ignored
// too. An unknown option is an error naming it, of kind InvalidData.
Result<CommandLine> parse_command_line(std::span<const std::string> args);

// What "--help" prints.
std::string usage_text();
// What "--version" prints: "Lumo <version>".
std::string version_line();
// The one line an unknown option gets on standard error.
std::string unknown_option_line(std::string_view message);

}  // namespace lumo::app
