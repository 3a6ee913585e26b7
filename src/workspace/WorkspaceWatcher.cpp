#include "workspace/WorkspaceWatcher.h"

#include "base/Log.h"
#include "base/Thread.h"

#include <fmt/format.h>

namespace lumo::workspace {

void classify_git_event(const platform::FolderNotice& notice,
                        const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                        const store::WatchSender<WorkspaceChange>& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    (void)queue.send(WorkspaceChange{});
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  for (WorkspaceChange& report : classify_git_paths(roots, notice.paths)) (void)queue.send(std::move(report));
}

WorkspaceWatcher::WorkspaceWatcher(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data,
                                   base::Clock& clock, base::Logger& log, store::EventSink& events,
                                   WorkspaceRescan& rescan, store::DebounceTimes times)
    : m_watch(watch),
      m_git(git),
      m_data(data),
      m_clock(clock),
      m_log(log),
      m_events(events),
      m_rescan(rescan),
      m_times(times) {}

WorkspaceWatcher::~WorkspaceWatcher() {
  m_watch.workspace_watcher.clear();  // closes the queue: the consumer ends
  if (m_consumer.joinable()) m_consumer.join();
}

bool WorkspaceWatcher::start() {
  auto [sender, receiver] = store::make_watch_queue<WorkspaceChange>();
  auto watcher = platform::FolderWatcher::create(
      [roots = m_watch.workspace_roots, sender](const platform::FolderNotice& notice) {
        classify_git_event(notice, *roots, sender);
      },
      m_log);
  if (!watcher) {
    m_log.line(fmt::format("[lumo] workspace watcher failed to start: {}", watcher.error().message()));
    return false;
  }
  m_watch.workspace_watcher.store(std::move(*watcher));
  m_consumer = base::spawn_named(
      "lumo-ws-watch",
      [this, receiver] {
        store::watch_event_loop<WorkspaceChange>(*receiver, m_clock, m_times,
                                                 [this](std::vector<WorkspaceChange> batch) {
                                                   handle_workspace_batch(batch, m_git, m_data, m_clock, m_events, m_rescan);
                                                 });
      },
      m_log);
  return true;
}

}  // namespace lumo::workspace
