// The workspaces' side: the user's edits, the set-up scripts, the snapshots and the work-tree watch,
// the recovery at start, the removal and archive of workspaces, and GitHub.
#pragma once

#include "backend/AnalyticsQueue.h"
#include "commands/ShellSetupApp.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"
#include "workspace/GithubCli.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/SnapshotServices.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkTreeWatch.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceRestores.h"
#include "app/QueueAnalytics.h"
#include "app/detail/GitParts.h"
#include "app/StartRecovery.h"
#include "base/Thread.h"

#include <memory>
#include <optional>
#include <thread>

namespace lumo::app::detail {

// The snapshot code, with the switches a test may arm.
std::unique_ptr<workspace::SnapshotServices> make_snapshots(const workspace::GitRunner& git,
                                                            const platform::DataFolder& data,
                                                            workspace::WorkTreeChangeSource& tree_changes);

struct WorkspaceParts {
  WorkspaceParts(shell::Shell& shell, platform::DataFolder& data, base::Clock& clock, base::Logger& log,
                 backend::AnalyticsQueue& analytics_queue, GitParts& git_parts);
  // The start's recovery is waited for where the wiring did not already (a start that failed).
  ~WorkspaceParts();
  WorkspaceParts(const WorkspaceParts&) = delete;
  WorkspaceParts& operator=(const WorkspaceParts&) = delete;

  // What they are made with, from the parts made before.
  shell::Shell& shell;
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  backend::AnalyticsQueue& analytics_queue;
  workspace::GitRunner& git;
  workspace::GitIdentity& git_identity;
  // Where the network's git runs are listed for the quit; the GitHub client's go there too.
  platform::QuitJobs& git_quit_jobs;

  workspace::UserEditTable user_edits;
  // The set-ups' outcomes and the failed makings of workspaces go to the usage queue.
  QueueAnalytics setup_analytics{analytics_queue};
  workspace::SetupTable setup_table{setup_analytics};
  commands::ShellSetupApp setup_app{shell};
  // The new workspaces' set-up (a fork's, a rerun's), on threads of its own; it ends them and
  // waits for them before the windows it reports to go.
  std::optional<workspace::SetupRunner> setup_runner;

  // What changed in each work tree since a snapshot walked it, so the next one asks git about
  // those files only.
  workspace::WorkTreeWatch tree_watch{clock, log};
  // The snapshot code, for checkpoints, turn diffs and the commands that put files back.
  std::unique_ptr<workspace::SnapshotServices> snapshots = make_snapshots(git, data, tree_watch);
  // Restores and workspaces a crash cut short are settled while the rest is built, and before
  // any command can run or any turn take a checkpoint of a half-restored tree.
  std::thread start_recovery = base::spawn_named(
      "lumo-start-recovery", [this] { recover_at_start(data, git, *snapshots); }, log);
  // Removing and archiving workspaces (their last files kept in git first), and GitHub through its
  // command-line client.
  workspace::WorkspaceRestores workspace_restores{data, git, *snapshots};
  // An archived folder that only empty folders still hold is removed in the background.
  workspace::FolderRemovals folder_removals{clock, log};
  workspace::RemovalContext workspace_removal{
      {data, git, *snapshots}, workspace_restores, {}, &folder_removals, &setup_app};
  workspace::WorkspaceArchive workspace_archive{workspace_removal};
  workspace::GithubCli github{data,  git, &git_identity,
                              clock, log, workspace::GithubCli::Options{.quit_jobs = &git_quit_jobs}};
};

}  // namespace lumo::app::detail
