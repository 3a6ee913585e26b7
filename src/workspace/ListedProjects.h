// The projects whose workspace list was shown in this run: listing a project's workspaces
// refreshes their git statuses in the background the first time only, and a rescan, which
// refreshes every known project, counts as that first time.
#pragma once

#include <string_view>

namespace lumo::workspace {

// Adds `folder` to the run's listed projects; true when it was not there before. Process-wide,
// each call under the set's own lock.
bool note_workspaces_listed(std::string_view folder);

}  // namespace lumo::workspace
