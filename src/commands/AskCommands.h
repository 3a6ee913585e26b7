// The question window's commands: the current card, moving through its questions, putting it
// aside, bringing a chat's card back, answering it, a chat's waiting question for the hub, and the
// request that waits in the Review window.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_ask_commands(CommandRegistry& registry);

}  // namespace lumo::commands
