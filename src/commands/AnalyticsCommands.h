// The windows' analytics: the usage events a window may record, its failure reports (a toast it
// showed, a command that failed) and the timing of the hub's first readiness.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_analytics_commands(CommandRegistry& registry);

}  // namespace lumo::commands
