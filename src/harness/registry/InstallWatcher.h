// The install and sign-in watcher: its folders (those of InstallPaths, each on its own, Lumo's
// account and agent folders whole), its handler, and its consumer, which debounces the changes
// (1 s quiet, 5 s at most) and asks the agent registry to check the agents and accounts they
// concern. Its slot and its watch list live in the watch state; the application's watcher
// service makes the watcher from its body and runs the consumer.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "harness/accounts/AgentFileChanges.h"
#include "harness/registry/InstallWatch.h"
#include "platform/FolderWatcher.h"
#include "platform/ProgramContext.h"
#include "store/Watch.h"
#include "store/WatchEventLoop.h"
#include "store/WatchPaths.h"
#include "workspace/WorkspaceWatcher.h"

#include <memory>
#include <optional>
#include <vector>

namespace lumo::harness {

inline constexpr store::DebounceTimes kInstallDebounce{base::Millis(1000), base::Millis(5000)};

// The folders the handler compares with: absent until the first watch_agent_folders.
using SharedInstallPaths = store::Guarded<std::optional<InstallPaths>>;

// The handler, on the watcher's event thread: errors and access notices are dropped, lost
// notices give one rescan mark; each path gives its sign-in change, or a folder mark when it is
// an existing folder directly inside a folder of `list` watched on its own, or nothing. Holds the
// paths' lock for the whole notice and takes the list's inside it for a folder check.
void classify_install_event(const platform::FolderNotice& notice, const SharedInstallPaths& paths,
                            const store::Guarded<std::vector<store::WatchEntry>>& list,
                            const store::WatchSender<InstallEvent>& queue);

class InstallWatcher {
 public:
  struct Services {
    store::Watch& watch;
    // The system as it is now: its home folder, tool folders and search path.
    const platform::ProgramLookups& context;
    AgentFileChanges& registry;
    base::Clock& clock;
    base::Logger& log;
    store::DebounceTimes times = kInstallDebounce;
  };

  // Everything Services refers to must outlive the object, and the object its consumer.
  explicit InstallWatcher(Services services);
  InstallWatcher(const InstallWatcher&) = delete;
  InstallWatcher& operator=(const InstallWatcher&) = delete;

  // The watcher's body. Once the watcher is in its slot, watch_agent_folders registers its
  // folders; until then the handler ignores every notice.
  workspace::WatcherBody body();

  // Works out InstallPaths afresh (stored whatever happens next) and, when the planned watch list
  // differs from the registered one, unwatches every old entry and watches every new one; single
  // failures are ignored. Nothing without a home folder.
  void watch_agent_folders();

  // What a settled batch does: a folder mark plans the folders again; then every check of
  // install_batch_checks goes to the registry, one after the other.
  void handle_batch(const std::vector<InstallEvent>& batch);

 private:
  Services m_services;
  std::shared_ptr<SharedInstallPaths> m_paths = std::make_shared<SharedInstallPaths>();
};

}  // namespace lumo::harness
