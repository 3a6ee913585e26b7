/*
 * Carries folder notices from the watcher's thread to the agent registry. The handler classifies
 * each notice and queues events; the consumer gathers them into batches, plans the folders again
 * when a batch holds a folder mark, and then asks for the checks. Both sides share the install
 * paths and the watch list, which are guarded because planning replaces them while notices may
 * arrive.
 */
#include "harness/registry/InstallWatcher.h"

#include "harness/detail/WatchLists.h"

#include <algorithm>

namespace lumo::harness {

void classify_install_event(const platform::FolderNotice& notice, const SharedInstallPaths& paths,
                            const store::Guarded<std::vector<store::WatchEntry>>& list,
                            const store::WatchSender<InstallEvent>& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    (void)queue.send(InstallEvent::rescan_mark());  // a closed queue: its reader has stopped
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  paths.with([&](const std::optional<InstallPaths>& folders) {
    if (!folders) return;
    for (const std::string_view text : notice.paths) {
      const std::filesystem::path path(text);
      // The folder test runs only for a path that is no sign-in change, so one path queues at most
      // one event.
      if (auto change = install_sign_in_change(*folders, path))
        (void)queue.send(std::move(*change));  // a closed queue: its reader has stopped
      else if (detail::parent_watched_alone(list, path) && detail::is_folder(path))
        (void)queue.send(InstallEvent::folder_mark());  // a closed queue: its reader has stopped
    }
  });
}

InstallWatcher::InstallWatcher(Services services) : m_services(std::move(services)) {}

workspace::WatcherBody InstallWatcher::body() {
  auto [sender, receiver] = store::make_watch_queue<InstallEvent>();
  // The handler holds its own pointer to the paths instead of the watcher object, while the
  // consumer below uses the object itself.
  return {[paths = m_paths, list = m_services.watch.install_list, sender](const platform::FolderNotice& notice) {
            classify_install_event(notice, *paths, *list, sender);
          },
          [this, receiver] {
            store::watch_event_loop<InstallEvent>(*receiver, m_services.clock, m_services.times,
                                                  [this](const auto& batch) { handle_batch(batch); });
          }};
}

void InstallWatcher::watch_agent_folders() {
  std::optional<InstallPaths> paths = install_paths(m_services.context.program_context());
  if (!paths) return;
  std::vector<store::WatchEntry> plan = store::watch_paths(wanted_install_folders(*paths), detail::is_folder);
  // Stored before the watches change, so a notice from a newly watched folder is compared with
  // paths that already include it.
  m_paths->set(std::move(paths));
  detail::replace_watch_list(*m_services.watch.install_list, m_services.watch.install_watcher, std::move(plan));
}

void InstallWatcher::handle_batch(const std::vector<InstallEvent>& batch) {
  // Several folder marks in a batch lead to one new plan. A rescan mark alone plans nothing, but
  // still has every agent checked.
  if (std::ranges::any_of(batch, [](const auto& e) { return e.kind == InstallEvent::Kind::FolderMark; }))
    watch_agent_folders();
  for (const AgentCheck& check : install_batch_checks(batch))
    m_services.registry.on_agent_files_changed(check.agent, check.account);
}

}  // namespace lumo::harness
