// The loop and chain commands: starting, stopping and listing the chats' loops, and listing the
// chains.
#pragma once

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

void add_loop_commands(CommandRegistry& registry);

}  // namespace lumo::commands
