// The screenshot hotkey: a capture of the screen for the active project's chat, taken off the
// thread that handles the shortcut.
#pragma once

#include <string>

namespace lumo::commands {

struct CommandContext;

// Records "screenshot" {"via": "hotkey"}; without an active project logs "[lumo] hotkey: no
// active project" and stops, else starts screenshot_hotkey_work for it on the blocking pool
// without waiting.
void screenshot_hotkey_action(CommandContext& context);

// Captures the screen (every display with "screenshot_all_displays"), flashes the windows
// ("lumo://screen-flash"; "lumo://screen-off" and the log line "[lumo] hotkey capture: <error>"
// when nothing could be captured), notes the images in the active chat's transcript and copies
// them where the chat's agent works. With the live voice on this project the copies wait for the
// next spoken request and the voice is told so quietly. Blocking.
void screenshot_hotkey_work(CommandContext& context, const std::string& folder);

}  // namespace lumo::commands
