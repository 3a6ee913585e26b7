// The front end's commands for the talk key: push-to-talk from a window, the key read and recorded
// for the settings, the keys Lumo's own windows see, and the key's status. With no talk key in the
// program they answer as for a talk key that is off.
#pragma once

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

void add_talk_key_commands(CommandRegistry& registry);

// After "fn_key", "talk_key" or "talk_key_wait_ms" was saved: the talk key follows the settings,
// and the windows are told ("lumo://fn-key-changed").
void talk_key_setting_saved(CommandContext& context);

}  // namespace lumo::commands
