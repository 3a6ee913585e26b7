// The quit window's commands and the windows' quit: `quit_request` (Ctrl+Q in any window, on a
// blocking worker), `quit_status`, `quit_confirm` and `app_relaunch`.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_quit_commands(CommandRegistry& registry);

}  // namespace lumo::commands
