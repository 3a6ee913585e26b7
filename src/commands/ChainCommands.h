// The user's moves on a chain from the hub's chain bar: moving it on from its current step, or
// cancelling it.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chain_commands(CommandRegistry& registry);

}  // namespace lumo::commands
