// The loop and chain commands: starting, stopping and listing the chats' loops, and listing the
// chains.
#pragma once

#include "records/Chains.h"

#include <vector>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

void add_loop_commands(CommandRegistry& registry);

// Every chain of "chains.json"; empty when the file is missing or cannot be read as chains.
std::vector<records::Chain> load_chains(CommandContext& context);

}  // namespace lumo::commands
