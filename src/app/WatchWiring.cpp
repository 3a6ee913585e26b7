#include "app/detail/WatchWiring.h"

#include "app/AgentServices.h"
#include "app/detail/ApplicationParts.h"
#include "base/Thread.h"
#include "surfaces/Attention.h"
#include "workspace/WorkspaceWatch.h"

#include <system_error>

namespace lumo::app::detail {

WatchWiring::WatchWiring(Parts& parts, AgentServices& agents)
    : agent_index(parts.data),
      workspaces_sync(parts.git_parts.git, parts.data, parts.windows.window_events, parts.clock),
      sessions_sync(parts.data, agent_index, parts.windows.window_events, chat_lists),
      // The chat lists' watch is always made here (chat_lists above).
      watchers(std::make_unique<Watchers>(parts.data, parts.windows.window_events, workspaces_sync,
                                          sessions_sync, agent_index, *chat_lists.folder_watch(), parts.clock,
                                          parts.log)),
      watcher_hooks(std::make_unique<AgentWatcherHooks>(
          *watchers, parts.data, parts.git_parts.git, parts.windows.window_events, sessions_sync, agent_index,
          agents.registry, parts.live.network_change, parts.clock, parts.log)),
      project_watches(*watchers, parts.git_parts.git, parts.data) {}

void WatchWiring::GitFolderWatches::refresh_git_watches() {
  workspace::watch_git_common_dirs(watchers.watch(), git, data);
}

void WatchWiring::AttentionNotices::chat_record_changed(const std::string& folder, std::string_view sid) {
  attention.chat_record_changed(folder, sid);
}

void WatchWiring::AttentionNotices::chat_records_lost() {
  attention.recheck_chat_records();
}

void WatchWiring::start(base::Logger& log, surfaces::AttentionMap& attention) {
  attention_notices.emplace(attention);
  watchers_start = base::spawn_named(
      "lumo-watchers", [this] { watchers->start_watchers(*watcher_hooks, *attention_notices); },
      log);
}

WatchWiring::~WatchWiring() {
  stop();
}

void WatchWiring::release_watches(base::Logger& log) {
  if (watches_release.joinable()) return;
  try {
    watches_release = base::spawn_named(
        "lumo-watch-release",
        [this] {
          if (watchers_start.joinable()) watchers_start.join();
          if (watchers) watchers->release_watches();
        },
        log);
  } catch (const std::system_error&) {
    // No thread to spare: stop() releases them.
  }
}

void WatchWiring::stop() {
  if (watches_release.joinable()) watches_release.join();
  if (watchers_start.joinable()) watchers_start.join();
  // The watchers' threads end here; the watchers themselves stay until the wiring goes, because a
  // command still running on the runtime (a project opened as the quit began) may follow the
  // projects' git folders through them until the runtime has ended.
  if (watchers) watchers->stop();
}

}  // namespace lumo::app::detail
