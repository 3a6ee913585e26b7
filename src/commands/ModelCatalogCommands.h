// The commands of the new-chat flow: an agent account's model catalogue (or why it can't be shown
// yet) and the agent a new chat of a project should get.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_model_catalog_commands(CommandRegistry& registry);

}  // namespace lumo::commands
