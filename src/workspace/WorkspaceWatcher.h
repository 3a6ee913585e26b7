// The workspace watcher: a folder watcher over the workspace roots of the watch state (the live
// worktrees and the git common folders of the known projects), its handler classify_git_event,
// and the consumer thread that debounces its reports per workspace (400 ms quiet, 2 s at most)
// and hands each settled batch to handle_workspace_batch.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/FolderWatcher.h"
#include "platform/Forward.h"
#include "store/Watch.h"
#include "store/WatchEventLoop.h"
#include "workspace/Forward.h"
#include "workspace/WorkspaceEvents.h"
#include "workspace/WorkspaceWatch.h"

#include <memory>
#include <thread>
#include <vector>

namespace lumo::workspace {

inline constexpr store::DebounceTimes kWorkspaceDebounce{base::Millis(400), base::Millis(2000)};

// The watcher's handler, on its event thread: an error notice and an access notice are dropped;
// a notice with the rescan flag sends the rescan marker alone; any other sends the reports of its
// paths (classified under the roots' lock), in order. A send after the consumer is gone is dropped.
void classify_git_event(const platform::FolderNotice& notice,
                        const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                        const store::WatchSender<WorkspaceChange>& queue);

class WorkspaceWatcher {
 public:
  // Everything given must outlive the object.
  WorkspaceWatcher(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data, base::Clock& clock,
                   base::Logger& log, store::EventSink& events, WorkspaceRescan& rescan,
                   store::DebounceTimes times = kWorkspaceDebounce);
  // Drops the watcher from its slot, which closes the queue and ends the consumer; waits for it.
  ~WorkspaceWatcher();
  WorkspaceWatcher(const WorkspaceWatcher&) = delete;
  WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;

  // Makes the watcher (nothing registered: watch_git_common_dirs does that), stores it in the
  // watch state's slot and starts the consumer. On failure writes "[lumo] workspace watcher
  // failed to start: <error>" and returns false. Once only.
  bool start();

 private:
  store::Watch& m_watch;
  const GitRunner& m_git;
  const platform::DataFolder& m_data;
  base::Clock& m_clock;
  base::Logger& m_log;
  store::EventSink& m_events;
  WorkspaceRescan& m_rescan;
  const store::DebounceTimes m_times;
  std::thread m_consumer;
};

}  // namespace lumo::workspace
