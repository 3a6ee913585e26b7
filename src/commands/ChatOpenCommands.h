// The commands that open, show, hide, pin, rename, archive and delete a project's chats, and that
// make a new one.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_open_commands(CommandRegistry& registry);

}  // namespace lumo::commands
