/*
 * Settles what a crash cut short in two passes: one call for the interrupted restores, then the
 * reserved workspaces of each distinct recent project folder.
 */
#include "app/StartRecovery.h"

#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"
#include "workspace/FolderIdle.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceReconcile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace lumo::app {

void recover_at_start(const platform::DataFolder& data, const workspace::GitRunner& git,
                      workspace::SnapshotServices& snapshots) {
  workspace::recover_restores_at_start(data, git, snapshots);
  std::set<std::string> seen;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data))) {
    // Recent entries that name the same folder count once, so no folder is reconciled or logged
    // twice.
    if (!seen.insert(project.folder).second) continue;
    const auto count = workspace::reconcile_reserved_workspaces({data, git}, project.folder);
    // Nothing left over, no line; 2 finished and 1 removed log "3 workspace(s)", 2 kept, 1
    // removed.
    if (count.finished + count.removed > 0)
      data.log().line(fmt::format("[lumo] {} workspace(s) left half made in {}: {} kept, {} removed",
                                  count.finished + count.removed, project.folder, count.finished, count.removed));
  }
}

}  // namespace lumo::app
