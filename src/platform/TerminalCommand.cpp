/*
 * Strips a marker and "-- " from the front of a line: with marker "M> ", the line "M> -- ls -l "
 * gives "ls -l", while blanks alone give nothing.
 */
#include "platform/TerminalCommand.h"

#include "base/Text.h"

namespace lumo::platform {

std::optional<std::string> terminal_command_name(std::string_view line, std::optional<std::string_view> marker) {
  if (!marker) return std::nullopt;
  if (!line.starts_with(*marker)) return std::nullopt;
  std::string_view rest = line.substr(marker->size());
  if (!rest.starts_with("-- ")) return std::nullopt;
  std::string_view command = base::trim(rest.substr(3));
  if (command.empty()) return std::nullopt;
  return std::string(command);
}

}  // namespace lumo::platform
