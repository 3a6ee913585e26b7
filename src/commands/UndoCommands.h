// The commands that take a chat's latest turn back and bring it again: `turn_undo` puts the
// chat's files back to the checkpoint before that turn, `turn_redo` brings back the files of the
// turn undone last.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_undo_commands(CommandRegistry& registry);

}  // namespace lumo::commands
