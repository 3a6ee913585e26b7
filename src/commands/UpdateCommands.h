// The commands of the application's own updates: the state, a check, and the restart into a
// downloaded update.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_update_commands(CommandRegistry& registry);

}  // namespace lumo::commands
