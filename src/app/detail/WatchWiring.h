// The folder watchers on a thread of their own: the store's, the workspaces', the agents' session
// stores' and their install and sign-in files', with the caches and syncs they feed. A rescan
// refreshes every project's workspace statuses.
#pragma once

#include "app/AgentWatcherHooks.h"
#include "app/Watchers.h"
#include "commands/ProjectListCommands.h"
#include "harness/histories/SessionsSync.h"
#include "store/AgentIndexCache.h"
#include "store/SessionListCache.h"
#include "workspace/WorkspacesSync.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::app {
class AgentServices;
}
namespace lumo::surfaces {
class AttentionMap;
}

namespace lumo::app::detail {

struct Parts;

struct WatchWiring {
  // The parts and the agents' services must outlive this; stop() ends the watchers before they go.
  WatchWiring(Parts& parts, AgentServices& agents);
  ~WatchWiring();
  WatchWiring(const WatchWiring&) = delete;
  WatchWiring& operator=(const WatchWiring&) = delete;

  // Starts the watchers on a thread of their own (the set-up's step); the store watcher tells the
  // waiting chats' index of changed chat records.
  void start(base::Logger& log, surfaces::AttentionMap& attention);
  // Waits for that start, then ends the watchers' threads; the watchers and their hooks stay until
  // this goes (a command on the runtime may still reach them). A second call does nothing.
  void stop();
  // On a thread of its own that stop() joins first: waits for that start and drops the watchers,
  // keeping their threads and hooks for stop(). The system's release of tens of thousands of
  // watches then runs beside the rest of the quit. Once only; after it nothing is watched again.
  void release_watches(base::Logger& log);

  store::AgentIndexCache agent_index;
  // Its chats folders' watch learns from the store watcher, which watches them already.
  store::SessionListCache chat_lists{std::chrono::milliseconds(100),
                                     std::make_unique<store::ChatFolderWatch>(store::ChatFolderWatch::AwaitFeed{})};
  workspace::StatusWorkspacesSync workspaces_sync;
  harness::StoreSessionsSync sessions_sync;
  std::unique_ptr<Watchers> watchers;
  std::unique_ptr<AgentWatcherHooks> watcher_hooks;
  // A project that leaves the list leaves the git folders watched.
  struct GitFolderWatches final : commands::ProjectWatches {
    Watchers& watchers;
    const workspace::GitRunner& git;
    const platform::DataFolder& data;
    GitFolderWatches(Watchers& w, const workspace::GitRunner& g, const platform::DataFolder& d)
        : watchers(w), git(g), data(d) {}
    void refresh_git_watches() override;
  } project_watches;
  // The store watcher's notices of chat records, told to the waiting chats' index.
  struct AttentionNotices final : ChatRecordNotices {
    surfaces::AttentionMap& attention;
    explicit AttentionNotices(surfaces::AttentionMap& a) : attention(a) {}
    void chat_record_changed(const std::string& folder, std::string_view sid) override;
    void chat_records_lost() override;
  };
  // Made by the start, before the watchers that tell it.
  std::optional<AttentionNotices> attention_notices;
  // Started by the set-up.
  std::thread watchers_start;
  std::thread watches_release;
};

}  // namespace lumo::app::detail
