// The commands that put a work tree's files back: `spotlight_enter`, `spotlight_status` and
// `spotlight_exit` (a workspace shown in the project's root folder), `checkpoint_revert` (a chat's
// workspace back to a turn checkpoint) and `workspace_restore` (an archived workspace back).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_restore_commands(CommandRegistry& registry);

}  // namespace lumo::commands
