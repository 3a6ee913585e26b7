// What a start settles before the windows can send a command or a turn can take a checkpoint:
// the restores of files that a crash cut short are finished or rolled back, and the workspaces
// whose making a crash cut short are finished or removed.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

namespace lumo::workspace {
class GitRunner;
class SnapshotServices;
}  // namespace lumo::workspace

namespace lumo::app {

// For every recent project: its folder's and its workspaces' interrupted restores (each report
// posted to its chat), then its unfinished workspaces. Blocks while git runs.
void recover_at_start(const platform::DataFolder& data, const workspace::GitRunner& git,
                      workspace::SnapshotServices& snapshots);

}  // namespace lumo::app
