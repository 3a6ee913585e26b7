// The tasks board's data: the hub's task list (`tasks_board`), and the floating board's
// (`tasks_float`: hidden chats' failed and finished rows kept, and the chats last sent to that are
// not on the board).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_tasks_board_commands(CommandRegistry& registry);

}  // namespace lumo::commands
