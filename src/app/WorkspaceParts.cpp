/*
 * Makes the snapshot services, and sets up and ends the workspace parts, which take their git,
 * identity and quit jobs from the git parts.
 */
#include "app/detail/WorkspaceParts.h"

#include "app/StartRecovery.h"
#include "app/TestSwitches.h"
#include "snapshot/Services.h"

namespace lumo::app::detail {

std::unique_ptr<workspace::SnapshotServices> make_snapshots(const workspace::GitRunner& git,
                                                            const platform::DataFolder& data,
                                                            workspace::WorkTreeChangeSource& tree_changes) {
  // The switches are armed before the caller receives the services, so no snapshot runs without
  // them.
  auto services = std::make_unique<snapshot::Services>(git, data, tree_changes);
  arm_test_switches(*services);
  return services;
}

WorkspaceParts::WorkspaceParts(shell::Shell& shell, platform::DataFolder& data, base::Clock& clock,
                               base::Logger& log, backend::AnalyticsQueue& analytics_queue,
                               GitParts& git_parts)
    : shell(shell),
      data(data),
      clock(clock),
      log(log),
      analytics_queue(analytics_queue),
      git(git_parts.git),
      git_identity(git_parts.git_identity),
      git_quit_jobs(git_parts.quit_jobs),
      setup_runner(std::in_place, workspace::SetupContext{data, git}, setup_table) {
  // The table gets its app only here, after setup_runner was made with it.
  setup_table.set_app(setup_app);
}

WorkspaceParts::~WorkspaceParts() {
  // Joined before any member is destroyed; joinable() is false when no recovery was started, and
  // join() would then throw.
  if (start_recovery.joinable()) start_recovery.join();
}

}  // namespace lumo::app::detail
