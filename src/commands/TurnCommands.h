// The commands of a chat's turns: sending a typed request, the live events of the running turn,
// taking a waiting request back, and one whole turn run for the front end (`claude_turn`).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_turn_commands(CommandRegistry& registry);

}  // namespace lumo::commands
