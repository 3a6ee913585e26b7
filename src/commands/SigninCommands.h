// The commands of the browser sign-in to Lumo: start it, cancel it, open its page again.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_signin_commands(CommandRegistry& registry);

}  // namespace lumo::commands
