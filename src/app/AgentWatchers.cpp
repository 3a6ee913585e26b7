/*
 * Owns the workspace, store and install watchers together with the session index and sync they
 * share, and starts them one after another on a background thread. That thread may start a second
 * one, which rescans the agents' histories while the remaining watcher starts. Both threads work
 * on Parts through a raw pointer, so the destructor joins them before it frees Parts. Rebuilding
 * the workspace roots can also be asked for from outside, on the caller's own thread.
 */
#include "app/AgentWatchers.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "harness/AgentFileChanges.h"
#include "harness/AgentStoreMatch.h"
#include "harness/AgentStoreWatcher.h"
#include "harness/InstallWatcher.h"
#include "harness/SessionsSync.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "store/AgentIndexCache.h"
#include "store/Rescan.h"
#include "store/Watch.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceWatch.h"
#include "workspace/WorkspaceWatcher.h"

namespace lumo::app {

// The declaration order carries the dependencies: rescan comes before workspaces, index before
// sessions and matching, and these two before agent_store. Destruction runs the other way, so each
// watcher goes before what it refers to.
struct AgentWatchers::Parts {
  // The workspace consumer's rescan is the watch service's.
  class RescanOnLoss final : public workspace::WorkspaceRescan {
   public:
    explicit RescanOnLoss(store::Rescanner& rescanner) : m_rescanner(rescanner) {}
    void spawn_rescan(std::string_view reason) override { m_rescanner.spawn_rescan(reason); }

   private:
    store::Rescanner& m_rescanner;
  };

  // The concerns callback captures `this`, so a Parts must not move. The context callback captures
  // clock and log by reference; both name objects that outlive Parts, so it can still be called
  // after the constructor ends.
  Parts(store::Watch& watch, store::EventSink& events, store::Rescanner& rescanner, const platform::DataFolder& data,
        const workspace::GitRunner& git, base::Clock& clock, base::Logger& log)
      : watch(watch),
        data(data),
        git(git),
        log(log),
        rescan(rescanner),
        workspaces(watch, git, data, clock, log, events, rescan),
        index(data),
        sessions(data, index, events),
        matching{data, index},
        agent_store({.watch = watch,
                     .data = data,
                     .sync = sessions,
                     .concerns =
                         [this](const harness::AgentStoreEvent& event, std::string_view folder) {
                           return harness::is_agent_store_change(
                               matching, harness::agent_store_change(event.agent, event.path, event.id), folder);
                         },
                     .clock = clock,
                     .log = log}),
        installs({.watch = watch,
                  .context = [&clock, &log] { return platform::ProgramContext::native(nullptr, clock, log); },
                  .registry = registry,
                  .clock = clock,
                  .log = log}) {}

  store::Watch& watch;
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  base::Logger& log;
  RescanOnLoss rescan;
  workspace::WorkspaceWatcher workspaces;
  store::AgentIndexCache index;
  harness::StoreSessionsSync sessions;
  harness::AgentStoreMatching matching;
  harness::AgentStoreWatcher agent_store;
  // FIXME: the agent registry checks the agents here once it keeps their install and sign-in states.
  harness::NoAgentFileChanges registry;
  // Its context callback builds a new native program context at each call, so a lookup isn't tied
  // to the programs found at start-up.
  harness::InstallWatcher installs;
  // Assigned on the start thread, and left without a thread when there is no home folder. Read it
  // elsewhere only after m_start has been joined.
  std::thread history_rescan;
};

AgentWatchers::AgentWatchers(store::Watch& watch, store::EventSink& events, store::Rescanner& rescanner,
                             const platform::DataFolder& data, const workspace::GitRunner& git, base::Clock& clock,
                             base::Logger& log)
    : m_parts(std::make_unique<Parts>(watch, events, rescanner, data, git, clock, log)) {}

AgentWatchers::~AgentWatchers() {
  // Must come first: the start thread may still be assigning history_rescan, so testing that
  // member earlier would be a race and could miss a running rescan. Without a call to start(),
  // neither thread is joinable and both joins are skipped.
  if (m_start.joinable()) m_start.join();
  if (m_parts->history_rescan.joinable()) m_parts->history_rescan.join();
  // With both threads ended, nothing started here uses the raw pointer to Parts any longer.
  m_parts.reset();
}

void AgentWatchers::start() {
  // Call start() at most once: assigning to a std::thread that is still joinable terminates the
  // program.
  m_start = base::spawn_named(
      "lumo-watchers",
      [parts = m_parts.get()] {
        parts->workspaces.start();
        workspace::watch_git_common_dirs(parts->watch, parts->git, parts->data);
        // The first rescan of the agents' histories runs beside the rest, once, when the agents'
        // session folders are known (a home folder is there).
        parts->agent_store.start();
        // The rescan shares index and sessions with the store watcher started just before, and the
        // install watcher below doesn't wait for it.
        if (parts->data.home())
          parts->history_rescan = base::spawn_named(
              "lumo-histories",
              [parts] { store::rescan_agent_histories(parts->data, parts->index, parts->sessions); }, parts->log);
        parts->installs.start();
      },
      m_parts->log);
}

void AgentWatchers::watch_git_common_dirs() {
  workspace::watch_git_common_dirs(m_parts->watch, m_parts->git, m_parts->data);
}

}  // namespace lumo::app
