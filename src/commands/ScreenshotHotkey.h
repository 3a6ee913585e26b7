// The screenshot hotkey: a capture of the screen for the active project's chat, taken off the
// thread that handles the shortcut.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace lumo::commands {

struct CommandContext;

// Records "screenshot" {"via": "hotkey"}; without an active project logs "[lumo] hotkey: no
// active project" and stops, else starts screenshot_hotkey_work for it on the blocking pool
// without waiting.
void screenshot_hotkey_action(CommandContext& context);

// Captures the screen (every display with "screenshot_all_displays"), flashes the windows
// ("lumo://screen-flash"; "lumo://screen-off" and the log line "[lumo] hotkey capture: <error>"
// when nothing could be captured) and copies the images where the active chat's agent works.
// With the live voice on this project the copies wait for the next spoken request, the voice is
// told so quietly and, unused 20 seconds later, they go to the project's chat instead; otherwise
// they go to the project's active chat (a new one when it has none) at once, as a turn whose
// request is their paths, one a line. Either way the chat's transcript notes the screenshot once.
// Blocking: holds the thread for the whole turn.
void screenshot_hotkey_work(CommandContext& context, const std::string& folder);

}  // namespace lumo::commands
