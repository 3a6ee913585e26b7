#include "workspace/WorkspaceWatcher.h"

#include "platform/FileTree.h"

#include <algorithm>
#include <string>

namespace lumo::workspace {

namespace {

// Whether the folder of a worktree among the roots is gone (removed from outside, with "rm -rf"
// or "git worktree remove"): its watch went with it.
bool worktree_root_gone(const store::Watch& watch) {
  const std::vector<store::WorkspaceRoot> roots = watch.workspace_roots->get();
  return std::ranges::any_of(
      roots, [](const store::WorkspaceRoot& root) { return root.id && !platform::path_exists(root.path); });
}

}  // namespace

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
          [receiver, &watch, &git, &data, &clock, &events, &rescan, times] {
            store::watch_event_loop<WorkspaceChange>(*receiver, clock, times, [&](const auto& batch) {
              handle_workspace_batch(batch, git, data, clock, events, rescan);
              // The roots are planned again without a folder that went, so that when it comes
              // back (a restore makes the worktree again) the next plan watches it afresh: its
              // path would otherwise stay among the roots, watched by nothing.
              if (worktree_root_gone(watch)) watch_git_common_dirs(watch, git, data);
            });
          }};
}

}  // namespace lumo::workspace
