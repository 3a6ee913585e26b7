// The notch bar's page telling where the bar rests, so that the shade sampler reads the screen
// around it (`notch_win_shade`).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_notch_shade_commands(CommandRegistry& registry);

}  // namespace lumo::commands
