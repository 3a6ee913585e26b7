// Which of the application's own commands each window may call, by the window's label. A page
// reaches only the commands its view uses; a label without a list gets none. The shell's own
// operations ("plugin:...") are the window capability's concern (Capability.h), not this table's.
#pragma once

#include <span>
#include <string_view>

namespace lumo::config {

// One window's own list, besides the commands every window may call.
struct WindowCommandList {
  std::string_view label;
  std::span<const std::string_view> commands;
};

// The commands every window with a list may call, whatever its view.
extern const std::span<const std::string_view> kEveryWindowCommands;
// The windows that have a list, each with its own.
extern const std::span<const WindowCommandList> kWindowCommandLists;

// Whether a page in the window `label` may call the application command `command`.
bool window_allows_command(std::string_view label, std::string_view command);

}  // namespace lumo::config
