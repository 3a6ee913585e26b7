// The screen commands of the front end: a screenshot from the window's button, onboarding's test
// capture, and whether the pointer is over the notch.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_screen_commands(CommandRegistry& registry);

}  // namespace lumo::commands
