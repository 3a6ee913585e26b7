// The windows' request to quit Lumo (Ctrl+Q in any window).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_quit_commands(CommandRegistry& registry);

}  // namespace lumo::commands
