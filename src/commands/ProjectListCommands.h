// The list of recent projects as the hub shows it: the projects whose folders still exist,
// forgetting one, and a folder's version-control facts.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_project_list_commands(CommandRegistry& registry);

}  // namespace lumo::commands
