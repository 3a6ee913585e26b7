// The hub's commands: taking what the hub was opened for (a settings page, a chat, a new
// project, the report page), which chats of its projects need the user, and the cached link
// icons.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_hub_commands(CommandRegistry& registry);

}  // namespace lumo::commands
