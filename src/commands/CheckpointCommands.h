// The commands of a chat's turn checkpoints and of archiving a workspace: `checkpoints_list`
// (the chat's checkpoint lines), `turn_diff` (what one turn changed) and `workspace_archive`.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_checkpoint_commands(CommandRegistry& registry);

}  // namespace lumo::commands
