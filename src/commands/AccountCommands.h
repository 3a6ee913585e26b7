// The commands of the agent settings' accounts: the defaults a new chat starts with, each agent's
// accounts and provider connections (listed, added, changed, reordered, reset, removed), the
// providers a connection may use, and whether an account is signed in.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"

#include <string>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// Opens the sign-in of `agent`'s account `name` ("default": the built-in one): Antigravity's
// inside Lumo, the others' in a watched terminal window, after which the account's limit is
// lifted. "no account "<name>"" for an account Lumo doesn't know.
Result<void> open_account_login(CommandContext& context, records::HarnessId agent, const std::string& name);

void add_account_commands(CommandRegistry& registry);

}  // namespace lumo::commands
