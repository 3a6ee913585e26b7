// The commands on what keeps a chat going on its own: what still runs for it when its tab is
// closed, and its continuation after an agent's usage limit (now, or not at all).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_resume_commands(CommandRegistry& registry);

}  // namespace lumo::commands
