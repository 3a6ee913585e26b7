// The hub's commands: taking what the hub was opened for (a settings page, a chat, a new
// project, the report page), which chats of its projects need the user, and the cached link
// icons.
#pragma once

#include <string>
#include <vector>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// The chats of `folders` that need the user: those an agent's question or permission card waits
// on (the hub's attention list and the notch's chat states).
std::vector<std::string> chats_needing_user(CommandContext& context, const std::vector<std::string>& folders);

void add_hub_commands(CommandRegistry& registry);

}  // namespace lumo::commands
