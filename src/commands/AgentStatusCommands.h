// The commands that tell the front end which coding agents are installed and signed in: the
// status list (served from the cache for a minute unless a fresh scan is asked for), a quick
// look again after the user may have installed or moved an agent, an account's connection test
// through its model catalogue, the agents' automatic updates and a refresh of their catalogues.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"

#include <string_view>

namespace lumo::commands {

class CommandRegistry;

// The agent an agent command names; "unknown harness <harness>" for any other text.
Result<records::HarnessId> agent_argument(std::string_view harness);

void add_agent_status_commands(CommandRegistry& registry);

}  // namespace lumo::commands
