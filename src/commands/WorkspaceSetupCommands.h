// The commands of a project's history and its workspaces' set-up: `project_history_status`,
// `project_history_on` and `project_history_no_ask` (turning a plain folder into a repository),
// `workspace_setup_get` (what the settings panel shows of a workspace's or the project's set-up),
// `workspace_setup_set` (the user's own set-up choice) and `setup_keep_mine` (a workspace's new
// or changed settings file made the user's own).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_workspace_setup_commands(CommandRegistry& registry);

}  // namespace lumo::commands
