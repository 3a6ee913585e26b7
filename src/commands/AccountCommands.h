// The commands of the agent settings' accounts: the defaults a new chat starts with, each agent's
// accounts and provider connections (listed, added, changed, reordered, reset, removed), the
// providers a connection may use, and whether an account is signed in.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_account_commands(CommandRegistry& registry);

}  // namespace lumo::commands
