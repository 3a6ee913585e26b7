// The workspace watcher's body: its handler classify_git_event over the workspace roots of the
// watch state (the live worktrees and the git common folders of the known projects), and its
// consumer, which debounces the reports per workspace (400 ms quiet, 2 s at most) and hands each
// settled batch to handle_workspace_batch; after a batch in which a worktree's folder went, the
// roots are planned again. The application's watcher service makes the watcher, puts it in its
// slot and runs the consumer.
#pragma once

#include "base/Clock.h"
#include "platform/FolderWatcher.h"
#include "platform/Forward.h"
#include "store/EventSink.h"
#include "store/Watch.h"
#include "store/WatchEventLoop.h"
#include "workspace/Forward.h"
#include "workspace/WorkspaceEvents.h"
#include "workspace/WorkspaceWatch.h"

#include <functional>
#include <vector>

namespace lumo::workspace {

inline constexpr store::DebounceTimes kWorkspaceDebounce{base::Millis(400), base::Millis(2000)};

// A watcher's handler and its consumer's body, made together around one queue: the handler holds
// the sending end, so dropping the watcher closes the queue and ends the consumer.
struct WatcherBody {
  platform::NoticeHandler handler;
  std::function<void()> consume;
};

// The watcher's handler, on its event thread: an error notice and an access notice are dropped;
// a notice with the rescan flag sends the rescan marker alone; any other sends the reports of its
// paths (classified under the roots' lock), in order. A send after the consumer is gone is dropped.
void classify_git_event(const platform::FolderNotice& notice,
                        const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                        const store::WatchSender<WorkspaceChange>& queue);

// The workspace watcher's body. Everything given must outlive the consumer.
WatcherBody workspace_watcher_body(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data,
                                   base::Clock& clock, store::EventSink& events, WorkspaceRescan& rescan,
                                   store::DebounceTimes times = kWorkspaceDebounce);

}  // namespace lumo::workspace
