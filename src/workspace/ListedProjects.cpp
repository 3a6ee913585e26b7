#include "workspace/ListedProjects.h"

#include "base/LockedTextSet.h"

namespace lumo::workspace {

bool note_workspaces_listed(std::string_view folder) {
  // One set for the whole run, empty at every start: the refresh it guards is only a matter of
  // fresh statuses, so nothing needs to outlive the process or differ between its parts.
  static base::LockedTextSet listed;
  return listed.insert(folder);
}

}  // namespace lumo::workspace
