// The watchers that the workspace and harness code build, plugged into the application's watcher
// service: the workspace watcher with its roots, the agents' store watcher and the install and
// sign-in watcher over the application's agent registry, with the neighbours their consumers tell.
#pragma once

#include "app/Watchers.h"
#include "base/Forward.h"
#include "platform/Forward.h"
#include "workspace/Forward.h"

#include <memory>
#include <optional>

namespace lumo::harness {
class AgentRegistry;
}
namespace lumo::voice::live {
class NetworkChangeSignal;
}
namespace lumo::store {
class AgentIndexCache;
class EventSink;
class SessionsSync;
}  // namespace lumo::store

namespace lumo::app {

class AgentWatcherHooks final : public WatcherSources {
 public:
  // Everything given must outlive the object; the object must outlive the watchers' consumers
  // (stop the watcher service first).
  AgentWatcherHooks(Watchers& watchers, const platform::DataFolder& data, const workspace::GitRunner& git,
                    store::EventSink& events, store::SessionsSync& sessions, store::AgentIndexCache& index,
                    harness::AgentRegistry& registry, voice::live::NetworkChangeSignal& network_change,
                    base::Clock& clock, base::Logger& log);
  ~AgentWatcherHooks() override;
  AgentWatcherHooks(const AgentWatcherHooks&) = delete;
  AgentWatcherHooks& operator=(const AgentWatcherHooks&) = delete;

  std::optional<WatcherParts> workspace() override;
  void watch_git_common_dirs() override;
  std::optional<WatcherParts> agent_folders() override;
  std::optional<WatcherParts> installs() override;
  // The sign-in recheck, and the voice waiting for the network tries again at once.
  void on_wake() override;

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

}  // namespace lumo::app
