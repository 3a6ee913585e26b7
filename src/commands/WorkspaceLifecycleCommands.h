// Making and removing a project's workspaces, their file list for the picker, where worktrees are
// made, and the check of a branch prefix the user typed.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_workspace_lifecycle_commands(CommandRegistry& registry);

}  // namespace lumo::commands
