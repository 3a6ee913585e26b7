/*
 * Turns change notices from the agents' session folders into session syncs. The folder watcher's
 * callback classifies each notice and puts events on a queue; the consumer thread takes them off
 * in batches, re-plans the watch list when a folder mark is among them, then requests the syncs
 * the batch calls for. The watch list is shared between the callback, which consults it, and
 * watch_agent_store_paths(), which replaces it.
 */
#include "harness/AgentStoreWatcher.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "harness/detail/WatchLists.h"
#include "platform/DataFolder.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

void classify_agent_store_event(const platform::FolderNotice& notice, const AgentSessionDirs& dirs,
                                const store::Guarded<std::vector<store::WatchEntry>>& list,
                                const store::WatchSender<AgentStoreEvent>& queue) {
  if (notice.error) return;
  // A rescan mark stands for the whole notice, so its paths are not looked at.
  if (notice.rescan) {
    (void)queue.send(AgentStoreEvent::rescan_mark());
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  for (const std::filesystem::path& path : notice.paths) {
    // The file test comes first: a path that counts as a session file gives a file change even
    // where its parent is watched alone. A path that passes neither test sends nothing.
    if (auto change = agent_store_file_change(dirs, path))
      (void)queue.send(std::move(*change));
    else if (detail::parent_watched_alone(list, path))
      (void)queue.send(AgentStoreEvent::folder_mark());
  }
}

AgentStoreWatcher::AgentStoreWatcher(Services services) : m_services(std::move(services)) {}

AgentStoreWatcher::~AgentStoreWatcher() {
  // Must come before the join, which would otherwise wait on a loop that has no reason to end.
  m_services.watch.agent_folder_watcher.clear();  // closes the queue: the consumer ends
  if (m_consumer.joinable()) m_consumer.join();
}

bool AgentStoreWatcher::start() {
  const std::optional<AgentSessionDirs> dirs = agent_session_dirs(m_services.data.home(), m_services.env);
  if (!dirs) return false;
  auto [sender, receiver] = store::make_watch_queue<AgentStoreEvent>();
  auto watcher = platform::FolderWatcher::create(
      [dirs = *dirs, list = m_services.watch.agent_store_list, sender](const platform::FolderNotice& notice) {
        classify_agent_store_event(notice, dirs, *list, sender);
      },
      m_services.log);
  if (!watcher) {
    m_services.log.line(fmt::format("[lumo] agent-folder watcher failed to start: {}", watcher.error().message()));
    return false;
  }
  // Stored before the paths are planned, because the planning step reaches the watcher through
  // this slot.
  m_services.watch.agent_folder_watcher.store(std::move(*watcher));
  watch_agent_store_paths();
  m_consumer = base::spawn_named(
      "lumo-agent-store",
      [this, receiver] {
        store::watch_event_loop<AgentStoreEvent>(*receiver, m_services.clock, m_services.times,
                                                 [this](std::vector<AgentStoreEvent> batch) { handle_batch(batch); });
      },
      m_services.log);
  return true;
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
  // One re-plan serves the batch however many folder marks it holds.
  if (std::ranges::any_of(batch, [](const auto& e) { return e.kind == AgentStoreEvent::Kind::FolderMark; }))
    watch_agent_store_paths();
  const std::vector<std::string> known = store::known_project_folders(m_services.data);
  for (const SessionsSyncRequest& sync : agent_store_batch_syncs(batch, known, m_services.concerns))
    m_services.sync.sync_sessions_and_notify(sync.folder, sync.agent);
}

}  // namespace lumo::harness
