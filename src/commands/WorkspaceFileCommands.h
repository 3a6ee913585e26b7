// The commands of a workspace's files in the windows: `workspace_changes` (the Changes view),
// `workspace_tree` and `workspace_reveal` (the file tree), `workspace_file` and
// `workspace_file_data` (previews and diffs), and the user's own edits: `workspace_file_new`,
// `workspace_file_rename`, `workspace_file_trash` and `workspace_file_save`. Each loads the
// workspace record first ("no such workspace") and works on the blocking pool.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_workspace_file_commands(CommandRegistry& registry);

}  // namespace lumo::commands
