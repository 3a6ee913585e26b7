// The one place that adds every command the core serves to a registry: the application calls it
// at start-up, and the tests that check the front end's calls against the core use it too. A
// subsystem's commands come in here when they are built.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_all_commands(CommandRegistry& registry);

}  // namespace lumo::commands
