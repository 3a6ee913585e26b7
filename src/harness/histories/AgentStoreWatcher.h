// The agents' store watcher: its folders (the agents' session folders, a missing one through its
// nearest existing folder until it appears), its handler, and its consumer, which debounces the
// changes (1 s quiet, 5 s at most) and brings the projects they concern up to date through the
// sessions sync. Its slot and its watch list live in the watch state; the application's watcher
// service makes the watcher from its body and runs the consumer.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "harness/histories/AgentSessionDirs.h"
#include "harness/histories/AgentStoreWatch.h"
#include "platform/EnvVars.h"
#include "platform/FolderWatcher.h"
#include "platform/Forward.h"
#include "store/Rescan.h"
#include "store/Watch.h"
#include "store/WatchEventLoop.h"
#include "store/WatchPaths.h"
#include "workspace/WorkspaceWatcher.h"

#include <optional>
#include <vector>

namespace lumo::harness {

inline constexpr store::DebounceTimes kAgentStoreDebounce{base::Millis(1000), base::Millis(5000)};

// The handler, on the watcher's event thread: errors and access notices are dropped, lost notices
// give one rescan mark, and each path gives its file change, or a folder mark when its parent is
// a folder of `list` watched on its own (in place of a missing one), or nothing. The list's lock
// is taken only for that folder check.
void classify_agent_store_event(const platform::FolderNotice& notice, const AgentSessionDirs& dirs,
                                const store::Guarded<std::vector<store::WatchEntry>>& list,
                                const store::WatchSender<AgentStoreEvent>& queue);

class AgentStoreWatcher {
 public:
  struct Services {
    store::Watch& watch;
    const platform::DataFolder& data;
    store::SessionsSync& sync;
    // Whether a file change concerns a project folder.
    ConcernsProject concerns;
    base::Clock& clock;
    base::Logger& log;
    // Where PI_CODING_AGENT_DIR and GEMINI_HOME are read.
    platform::EnvVars env = platform::EnvVars::process();
    store::DebounceTimes times = kAgentStoreDebounce;
  };

  // Everything Services refers to must outlive the object, and the object its consumer.
  explicit AgentStoreWatcher(Services services);
  AgentStoreWatcher(const AgentStoreWatcher&) = delete;
  AgentStoreWatcher& operator=(const AgentStoreWatcher&) = delete;

  // The watcher's body, with the agents' session folders taken now for the handler; none without
  // a home folder. Once the watcher is in its slot, watch_agent_store_paths registers its folders.
  std::optional<workspace::WatcherBody> body();

  // Plans the watch list afresh (the folders' variables read again) and, when it differs from the
  // registered one, unwatches every old entry and watches every new one; single failures are
  // ignored. Holds the list's lock, then the slot's, across the watcher's calls (which never wait
  // for its handler).
  void watch_agent_store_paths();

  // What a settled batch does: a folder mark plans the watch list again; then the syncs of
  // agent_store_batch_syncs over the known project folders, one after the other.
  void handle_batch(const std::vector<AgentStoreEvent>& batch);

 private:
  Services m_services;
};

}  // namespace lumo::harness
