// The notch bar's commands: its popup menu and what choosing an item does, its short list of
// chats with their state, its fixed layout figures, and picking one of its chats.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// The menu's entries for the current notch shape ("line" when unset or unknown); without the
// shape choices while the user is setting up: {"id", "label", "kind" ("item", "check",
// "separator"), "checked", "accelerator"} each.
nlohmann::ordered_json notch_menu_items(std::string_view shape, bool setting_up);

// What choosing the menu item `id` does (the tray's menu shares the ids): the hub, the tasks
// board, the settings, the report page, a notch shape, or the quit. Unknown ids do nothing. On
// the event-loop thread; it never waits for a window.
void on_menu_event(CommandContext& context, std::string_view id);

void add_notch_menu_commands(CommandRegistry& registry);

}  // namespace lumo::commands
