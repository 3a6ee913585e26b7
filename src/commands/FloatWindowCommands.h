// The floating windows (the tasks board, the progress panel): where and how large the user left
// them, kept in the settings for their next opening; the board's pick of a chat and whether it is
// shown; the progress panel's rows.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_float_window_commands(CommandRegistry& registry);

}  // namespace lumo::commands
