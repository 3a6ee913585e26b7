// The application's workspace, agents' store and install watchers: made at start-up, started in
// order on a thread of their own, wired to the windows through the event sink and to the
// neighbours they tell (the sessions sync, the agent registry, the rescan), and stopped before
// the shell.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "workspace/Forward.h"

#include <memory>
#include <thread>

namespace lumo::store {
class EventSink;
class Rescanner;
struct Watch;
}  // namespace lumo::store

namespace lumo::app {

class AgentWatchers {
 public:
  // Everything given must outlive the object.
  AgentWatchers(store::Watch& watch, store::EventSink& events, store::Rescanner& rescanner,
                const platform::DataFolder& data, const workspace::GitRunner& git, base::Clock& clock,
                base::Logger& log);
  // Waits for the start thread, then stops the watchers and their consumers.
  ~AgentWatchers();
  AgentWatchers(const AgentWatchers&) = delete;
  AgentWatchers& operator=(const AgentWatchers&) = delete;

  // Starts, on a thread of its own: the workspace watcher and its first roots, the agents' store
  // watcher with the first rescan of the agents' histories beside it, the install and sign-in
  // watcher. Failures are logged; the others still start.
  void start();

  // Rebuilds the workspace watcher's roots: after a project became the active one, or the
  // workspace records changed.
  void watch_git_common_dirs();

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
  std::thread m_start;
};

}  // namespace lumo::app
