// The commands that carry a chat's work on elsewhere: `chat_fork` (a new chat from a point of a
// chat's conversation, in a workspace of its own), `session_switch` (the active chat handed to
// a new chat of another agent) and `session_set_harness` (a chat's agent changed in place).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_fork_commands(CommandRegistry& registry);

}  // namespace lumo::commands
