#include "workspace/WorkspaceWatcher.h"

namespace lumo::workspace {

void classify_git_event(const platform::FolderNotice& notice,
                        const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                        const store::WatchSender<WorkspaceChange>& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    // A closed queue: its reader has stopped.
    (void)queue.send(WorkspaceChange{});
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  const std::vector<std::filesystem::path> paths(notice.paths.begin(), notice.paths.end());
  // A closed queue: its reader has stopped.
  for (WorkspaceChange& report : classify_git_paths(roots, paths)) (void)queue.send(std::move(report));
}

WatcherBody workspace_watcher_body(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data,
                                   base::Clock& clock, store::EventSink& events, WorkspaceRescan& rescan,
                                   store::DebounceTimes times) {
  auto [sender, receiver] = store::make_watch_queue<WorkspaceChange>();
  return {[roots = watch.workspace_roots, sender](const platform::FolderNotice& notice) {
            classify_git_event(notice, *roots, sender);
          },
          [receiver, &git, &data, &clock, &events, &rescan, times] {
            store::watch_event_loop<WorkspaceChange>(*receiver, clock, times,
                                                     [&](const auto& batch) {
                                                       handle_workspace_batch(batch, git, data, clock, events, rescan);
                                                     });
          }};
}

}  // namespace lumo::workspace
