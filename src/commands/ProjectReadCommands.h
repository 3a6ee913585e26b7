// The project's first read from the hub: whether to offer it in a chat (`project_read_status`)
// and starting it (`project_read`).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_project_read_commands(CommandRegistry& registry);

}  // namespace lumo::commands
