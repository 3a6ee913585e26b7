// The commands the dispatcher answers itself. Of them, this build has `js_log`; the others come
// with the subsystems they call.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_dispatcher_commands(CommandRegistry& registry);

}  // namespace lumo::commands
