// The commands of the workspaces' run scripts: `run_status`, `run_start`, `run_stop` and
// `run_restart` (on blocking workers, each answering the chat's run status) and `run_log` (the
// end of the chat's run output, answered at once).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_run_commands(CommandRegistry& registry);

}  // namespace lumo::commands
