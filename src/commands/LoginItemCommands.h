// The settings' commands for opening Lumo at sign-in: the entry's status, turning it on or off,
// and the desktop's own settings of the programs that start at sign-in.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_login_item_commands(CommandRegistry& registry);

}  // namespace lumo::commands
