// The application's own workspace around a turn (snapshots and checkpoints, the set-up table, the
// branch guard's notes and the user's edits) for a turn runner that a benchmark builds itself.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "snapshot/Services.h"
#include "turn/SnapshotTurnWorkspace.h"
#include "workspace/BranchGuard.h"
#include "workspace/GitRunner.h"
#include "workspace/SetupTable.h"
#include "workspace/SnapshotContext.h"
#include "workspace/SnapshotServices.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkTreeWatch.h"

#include <memory>

namespace lumo::bench {

struct AppTurnWorkspace {
  // Both must outlive this.
  AppTurnWorkspace(const platform::DataFolder& data, base::Logger& log)
      : git(base::Clock::system(), log),
        tree_watch(base::Clock::system(), log),
        snapshots(snapshot::make_snapshot_services(git, data, tree_watch)),
        snapshot_context{data, git, *snapshots} {}

  workspace::GitRunner git;
  workspace::WorkTreeWatch tree_watch;
  std::unique_ptr<workspace::SnapshotServices> snapshots;
  workspace::SnapshotContext snapshot_context;
  workspace::CheckpointLocks checkpoint_locks;
  workspace::BranchNotes branch_notes;
  workspace::UserEditTable user_edits;
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable setup{setup_analytics};
  turn::SnapshotTurnWorkspace turn_workspace{turn::WorkspaceParts{.snapshots = snapshot_context,
                                                                  .checkpoint_locks = checkpoint_locks,
                                                                  .branch_notes = branch_notes,
                                                                  .user_edits = user_edits,
                                                                  .setup = setup}};
};

}  // namespace lumo::bench
