// The floating windows' sizes, as the user left them: kept in the settings for their next opening.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_float_window_commands(CommandRegistry& registry);

}  // namespace lumo::commands
