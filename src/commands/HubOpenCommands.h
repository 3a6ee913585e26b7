// Bringing the hub forward from another window: on a chat (`hub_show_chat`) or on the new-project
// flow for a folder (`hub_new_project`). The target waits in the hub hand-over until the hub's
// page takes it on the event that announces it.
#pragma once

#include <string_view>

namespace lumo::commands {

class CommandRegistry;

inline constexpr std::string_view kHubOpenChatEvent = "lumo://hub-open-chat";
inline constexpr std::string_view kHubNewProjectEvent = "lumo://hub-new-project";

void add_hub_open_commands(CommandRegistry& registry);

}  // namespace lumo::commands
