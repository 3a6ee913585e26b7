/*
 * Turns changes in the agents' install and sign-in folders into checks by the registry. The
 * watcher's callback compares each notice with the shared paths and watch list and queues events;
 * the consumer thread handles them in batches, refreshing both paths and list first when a folder
 * mark is present. The paths and the list are written by watch_agent_folders() and read by the
 * callback.
 */
#include "harness/InstallWatcher.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "harness/detail/WatchLists.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

void classify_install_event(const platform::FolderNotice& notice, const SharedInstallPaths& paths,
                            const store::Guarded<std::vector<store::WatchEntry>>& list,
                            const store::WatchSender<InstallEvent>& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    (void)queue.send(InstallEvent::rescan_mark());
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  paths.with([&](const std::optional<InstallPaths>& folders) {
    // Until watch_agent_folders() has set the paths, notices other than rescans are dropped here.
    if (!folders) return;
    for (const std::filesystem::path& path : notice.paths) {
      // For a folder mark the path must also be a folder at this moment, so a plain file or a
      // folder just removed causes no re-plan.
      if (auto change = install_sign_in_change(*folders, path))
        (void)queue.send(std::move(*change));
      else if (detail::parent_watched_alone(list, path) && detail::is_folder(path))
        (void)queue.send(InstallEvent::folder_mark());
    }
  });
}

InstallWatcher::InstallWatcher(Services services) : m_services(std::move(services)) {}

InstallWatcher::~InstallWatcher() {
  // Has to precede the join, since the consumer's loop runs until the queue closes.
  m_services.watch.install_watcher.clear();  // closes the queue: the consumer ends
  if (m_consumer.joinable()) m_consumer.join();
}

bool InstallWatcher::start() {
  auto [sender, receiver] = store::make_watch_queue<InstallEvent>();
  auto watcher = platform::FolderWatcher::create(
      [paths = m_paths, list = m_services.watch.install_list, sender](const platform::FolderNotice& notice) {
        classify_install_event(notice, *paths, *list, sender);
      },
      m_services.log);
  if (!watcher) {
    m_services.log.line(
        fmt::format("[lumo] install / sign-in watcher failed to start: {}", watcher.error().message()));
    return false;
  }
  m_services.watch.install_watcher.store(std::move(*watcher));
  watch_agent_folders();
  m_consumer = base::spawn_named(
      "lumo-installs",
      [this, receiver] {
        store::watch_event_loop<InstallEvent>(*receiver, m_services.clock, m_services.times,
                                              [this](std::vector<InstallEvent> batch) { handle_batch(batch); });
      },
      m_services.log);
  return true;
}

void InstallWatcher::watch_agent_folders() {
  std::optional<InstallPaths> paths = install_paths(m_services.context());
  // When the paths can't be worked out, the earlier paths and watch list stay in force.
  if (!paths) return;
  // Worked out while `paths` still holds its value; the next statement moves it away.
  std::vector<store::WatchEntry> plan = store::watch_paths(wanted_install_folders(*paths), detail::is_folder);
  // Set before the watch list is replaced, so a notice from a newly watched folder already meets
  // the new paths.
  m_paths->set(std::move(paths));
  detail::replace_watch_list(*m_services.watch.install_list, m_services.watch.install_watcher, std::move(plan));
}

void InstallWatcher::handle_batch(const std::vector<InstallEvent>& batch) {
  if (std::ranges::any_of(batch, [](const auto& e) { return e.kind == InstallEvent::Kind::FolderMark; }))
    watch_agent_folders();
  for (const AgentCheck& check : install_batch_checks(batch))
    m_services.registry.on_agent_files_changed(check.agent, check.account);
}

}  // namespace lumo::harness
