// The commands on a project's workspaces that the core serves now: `workspaces_list` (the
// project's workspaces as rows, its root workspace made on first need), `workspace_rename`,
// `workspace_rename_branch` and `workspace_pin`.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_workspace_commands(CommandRegistry& registry);

}  // namespace lumo::commands
