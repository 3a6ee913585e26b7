/*
 * Connects the folder watcher to the sessions sync through a queue. The handler only classifies
 * notices and sends events; the consumer loop gathers them into batches, and handle_batch does the
 * slow work away from the watcher's event thread. The handler and the consumer share nothing but
 * that queue, while the watch list is shared between the handler and the planning step under its
 * lock.
 */
#include "harness/histories/AgentStoreWatcher.h"

#include "harness/detail/WatchLists.h"
#include "platform/DataFolder.h"
#include "store/ProjectFolders.h"

#include <algorithm>

namespace lumo::harness {

void classify_agent_store_event(const platform::FolderNotice& notice, const AgentSessionDirs& dirs,
                                const store::Guarded<std::vector<store::WatchEntry>>& list,
                                const store::WatchSender<AgentStoreEvent>& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    (void)queue.send(AgentStoreEvent::rescan_mark());  // a closed queue: its reader has stopped
    return;
  }
  // A sync reads session files itself, so reacting to reads could make one sync set off the next.
  if (notice.kind == platform::ChangeKind::Access) return;
  for (const std::string_view text : notice.paths) {
    const std::filesystem::path path(text);
    // The file rule goes first: a path that counts as a session file never becomes a folder mark,
    // even if its parent is watched alone.
    if (auto change = agent_store_file_change(dirs, path))
      (void)queue.send(std::move(*change));  // a closed queue: its reader has stopped
    else if (detail::parent_watched_alone(list, path))
      (void)queue.send(AgentStoreEvent::folder_mark());  // a closed queue: its reader has stopped
  }
}

AgentStoreWatcher::AgentStoreWatcher(Services services) : m_services(std::move(services)) {}

std::optional<workspace::WatcherBody> AgentStoreWatcher::body() {
  const std::optional<AgentSessionDirs> dirs = agent_session_dirs(m_services.data.home(), m_services.env);
  if (!dirs) return std::nullopt;
  auto [sender, receiver] = store::make_watch_queue<AgentStoreEvent>();
  // The handler captures its own copies and not `this`; the consumer does use `this`, which is why
  // the object has to outlive it.
  return workspace::WatcherBody{
      [dirs = *dirs, list = m_services.watch.agent_store_list, sender](const platform::FolderNotice& notice) {
        classify_agent_store_event(notice, dirs, *list, sender);
      },
      [this, receiver] {
        store::watch_event_loop<AgentStoreEvent>(*receiver, m_services.clock, m_services.times,
                                                 [this](const auto& batch) { handle_batch(batch); });
      }};
}

void AgentStoreWatcher::watch_agent_store_paths() {
  const std::optional<AgentSessionDirs> dirs = agent_session_dirs(m_services.data.home(), m_services.env);
  if (!dirs) return;
  std::vector<store::WatchEntry> wanted;
  for (const auto& [folder, agent] : dirs->with_agents()) wanted.push_back({folder, true});
  detail::replace_watch_list(*m_services.watch.agent_store_list, m_services.watch.agent_folder_watcher,
                     store::watch_paths(wanted, detail::is_folder));
}

void AgentStoreWatcher::handle_batch(const std::vector<AgentStoreEvent>& batch) {
  // Several marks in a batch cause one new plan. It comes before the syncs, so a folder that has
  // just appeared can be watched while they run.
  if (std::ranges::any_of(batch, [](const auto& e) { return e.kind == AgentStoreEvent::Kind::FolderMark; }))
    watch_agent_store_paths();
  // Read anew for each batch, so projects added since the last one are included. A batch of folder
  // marks alone yields no syncs.
  const std::vector<std::string> known = store::known_project_folders(m_services.data);
  for (const SessionsSyncRequest& sync : agent_store_batch_syncs(batch, known, m_services.concerns))
    m_services.sync.sync_sessions_and_notify(sync.folder, sync.agent);
}

}  // namespace lumo::harness
