// What the four global shortcuts do when pressed: the screenshot for the active chat, the next or
// previous chat, and the tasks board opened or closed.
#pragma once

#include "platform/GlobalHotkeys.h"

namespace lumo::commands {
class BoardToggleSource;
struct CommandContext;
}  // namespace lumo::commands

namespace lumo::app {


struct GlobalShortcutParts {
  commands::CommandContext& context;
  commands::BoardToggleSource& board_source;
};

// On the event-loop thread for every press and release of a shortcut taken from the settings;
// never waits. Only presses act: the shortcut is matched against the hotkey settings read afresh
// and recorded as "hotkey" {"name": ...}; one that matches no setting (a setting changed since it
// was taken) is logged and does nothing.
void on_global_shortcut(const GlobalShortcutParts& parts, const platform::Accelerator& shortcut,
                        platform::ShortcutState state);

}  // namespace lumo::app
