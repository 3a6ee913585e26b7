// The new-chat command: a chat of the chosen agent in the project folder, an existing workspace
// or a new one (from the default branch, a branch or a pull request), with the user's model,
// effort and title, made active, and its first request started in the background.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_create_commands(CommandRegistry& registry);

}  // namespace lumo::commands
