// The commands of the import flow: the sessions the agents keep in their own histories for a
// project, beside the chats that already hold them, and the import of the chosen ones as chats.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_agent_history_commands(CommandRegistry& registry);

}  // namespace lumo::commands
