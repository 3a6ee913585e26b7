// The notch bar's placement commands: where the bar is wanted (notch_win_place), the areas its
// front end reports and its sign of life, the drag handle it saves, its fixed layout figures, and
// onboarding's screen capture check.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_notch_place_commands(CommandRegistry& registry);

}  // namespace lumo::commands
