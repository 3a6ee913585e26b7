// The account with Lumo's server as the windows show it and act on it: the account status, the
// account's details, usage, messages, e-mail preference and signed-in devices, signing a device
// (or every device) out, and deleting the account.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_lumo_account_commands(CommandRegistry& registry);

}  // namespace lumo::commands
