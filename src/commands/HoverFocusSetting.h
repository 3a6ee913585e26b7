// What a change of "tasks_hover_focus" does beyond its save: the progress panel reads the setting
// when it is made, so an open panel is closed and made again, with the new setting, when next
// shown.
#pragma once

namespace lumo::commands {

struct CommandContext;

// Closes the "progress" window when there is one, on the window thread; a failure is logged.
void hover_focus_setting_saved(CommandContext& context);

}  // namespace lumo::commands
