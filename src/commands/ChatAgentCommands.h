// The commands that change how a chat's agent works: which agent runs it, its model, permission
// mode and effort, the answer to its model card, and stopping its running turn.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_agent_commands(CommandRegistry& registry);

}  // namespace lumo::commands
