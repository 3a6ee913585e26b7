// The commands that keep track of the active project and chat and list a project's chats: the
// chat list (with its catch-up from the agents' own histories), the recent chats of every
// project, a chat's peek, task list, waiting requests and seen mark, and which attached files
// are gone.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_list_commands(CommandRegistry& registry);

}  // namespace lumo::commands
