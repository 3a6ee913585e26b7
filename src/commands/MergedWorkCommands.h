// The commands of the branch guard and the merged-work archive: `branch_continue` and
// `branch_adopt` (a chat's branch after a merge, or after the agent switched branches),
// `workspace_archive_merged` and `workspaces_archive_merged` (archive merged workspaces now), and
// the archive-after-merge settings `archive_merged_set`, `archive_merged_all_set`,
// `archive_merged_list` and `archive_merged_policy`.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_merged_work_commands(CommandRegistry& registry);

}  // namespace lumo::commands
