// The floating tasks board's data (`tasks_float`): the board with hidden chats' failed and finished
// rows kept, and the chats last sent to that are not on it.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_tasks_board_commands(CommandRegistry& registry);

}  // namespace lumo::commands
