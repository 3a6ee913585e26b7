// The settings' commands for the four global hotkeys: one hotkey set to a new shortcut, and the
// screenshot hotkey's own form of it. Both take the shortcuts again from the settings.
#pragma once

#include "base/Result.h"

#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// Stores `accelerator` (the text as given) under the hotkey setting `key`, then takes the four
// hotkeys again. Errors: "unknown hotkey <key>" for a key that is not one of the four, "bad
// shortcut: <reason>" for a text that is no shortcut; nothing is stored or taken then.
Result<void> set_hotkey(CommandContext& context, std::string_view key, std::string_view accelerator);

void add_hotkey_commands(CommandRegistry& registry);

}  // namespace lumo::commands
