// The speech bubble's commands: its content as pages read and set it, the size its page needs,
// its click, and the pointer entering or leaving it (told to the notch bar).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_bubble_commands(CommandRegistry& registry);

}  // namespace lumo::commands
