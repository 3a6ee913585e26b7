/*
 * Turns the arguments into a set of flags and makes the texts the program prints about itself.
 * Parsing only records what was asked for and prints nothing; an unknown option ends it with an
 * error, whose message unknown_option_line can wrap for the terminal.
 */
#include "app/CommandLine.h"

#include "config/BuiltinConfig.h"
#include "platform/LoginItem.h"

#include <fmt/format.h>

namespace lumo::app {

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  line.login = platform::started_at_login(args);
  // Index 0 is the program path; with an empty span the loop doesn't run and, login aside, the
  // flags stay false.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--login") {
      // Read above, with the rule the start at login is known by.
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--lumo-ctrl-c") {
      // Only the first argument selects the Ctrl-C forwarder; anywhere else it means nothing.
    } else if (arg.starts_with('-') && arg != "-") {
      // The first unknown option ends the parse, so "--foo --help" gives an error naming --foo and
      // the help flag is never returned. A lone "-" passes as a plain word, while "--" is refused.
      return Error(fmt::format("unknown option {}", arg), base::ErrorKind::InvalidData);
    }
  }
  return line;
}

std::string usage_text() {
  return fmt::format(
      "Usage: lumo [--headless] [--login]\n"
      "\n"
      "{0} is a voice front end for command-line coding agents. Started again while it runs, it\n"
      "brings the running copy's hub forward.\n"
      "\n"
      "Options:\n"
      "  --headless   serve the windows to a browser instead of opening them, and print the\n"
      "               address to open (also what happens when there is no display)\n"
      "  --login      started by the system at login: the hub stays closed\n"
      "  -h, --help   print this text and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "Environment:\n"
      "  LUMO_BRIDGE_PORT   the port of the page address on 127.0.0.1 (0 or unset: any free port)\n",
      config::kProductName);
}

std::string version_line() {
  return fmt::format("{} {}", config::kProductName, config::kVersion);
}

std::string unknown_option_line(std::string_view message) {
  return fmt::format("lumo: {} (see lumo --help)", message);
}

}  // namespace lumo::app
