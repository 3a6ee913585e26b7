// Which window's page an app test calls a command from: each window may call only the commands of
// its own view (config/WindowCommands), so a call the test's own page may not make goes from a page
// of the first window whose list has it.
#pragma once

#include "config/WindowCommands.h"

#include <string>
#include <string_view>

namespace lumo::testing {

inline std::string window_for_command(std::string_view command, std::string_view preferred) {
  if (config::window_allows_command(preferred, command)) return std::string(preferred);
  for (const config::WindowCommandList& window : config::kWindowCommandLists)
    if (config::window_allows_command(window.label, command)) return std::string(window.label);
  return std::string(preferred);  // no window may: the test hears the refusal
}

}  // namespace lumo::testing
