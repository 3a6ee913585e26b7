// The list of recent projects as the hub shows it: the projects whose folders still exist,
// forgetting one, and a folder's version-control facts.
#pragma once

namespace lumo::commands {

class CommandRegistry;

// The folder watchers that follow the known projects' git folders: the application's, refreshed
// after a project leaves the list.
class ProjectWatches {
 public:
  virtual ~ProjectWatches() = default;
  virtual void refresh_git_watches() = 0;
};

void add_project_list_commands(CommandRegistry& registry);

}  // namespace lumo::commands
