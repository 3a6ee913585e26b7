/*
 * Builds the watchers for workspaces, for the agents' stores and for installs, and hands each to
 * the application's watcher service as callbacks: a handler, a consumer and a step that registers
 * folders, which may be empty. What the callbacks work on lives in one heap-allocated Parts, so
 * the raw pointers and references they hold stay valid until the hooks are destroyed. A wake from
 * sleep takes a path of its own, to the registry's baseline and then to the voice's network
 * signal.
 */
#include "app/AgentWatcherHooks.h"

#include "harness/accounts/ResumeFromSleep.h"
#include "harness/accounts/AgentFileChanges.h"
#include "harness/histories/AgentStoreMatch.h"
#include "harness/histories/AgentStoreWatcher.h"
#include "harness/registry/AgentRegistry.h"
#include "harness/registry/InstallWatcher.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "store/EventSink.h"
#include "store/Rescan.h"
#include "voice/live/OfflineVoice.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceWatch.h"
#include "workspace/WorkspaceWatcher.h"

namespace lumo::app {

// Members are destroyed in reverse order of declaration, so installs and agent_store go before
// programs and matching, which they use. Keep that order when adding a member.
struct AgentWatcherHooks::Parts {
  // The workspace consumer's rescan is the watcher service's.
  class RescanOnLoss final : public workspace::WorkspaceRescan {
   public:
    explicit RescanOnLoss(Watchers& watchers) : m_watchers(watchers) {}
    void spawn_rescan(std::string_view reason) override { m_watchers.spawn_rescan(reason); }

   private:
    Watchers& m_watchers;
  };

  // Initialisation follows the declarations below: matching is ready before agent_store, whose
  // concerns callback reads it through `this`, and programs before installs, which is given it.
  // Because of the captured `this`, a Parts must stay at one address and can't be copied or moved.
  Parts(Watchers& watchers, const platform::DataFolder& data, const workspace::GitRunner& git,
        store::EventSink& events, store::SessionsSync& sessions, store::AgentIndexCache& index,
        harness::AgentRegistry& registry, voice::live::NetworkChangeSignal& network_change, base::Clock& clock,
        base::Logger& log)
      : network_change(network_change),
        watch(watchers.watch()),
        data(data),
        git(git),
        events(events),
        clock(clock),
        log(log),
        rescan(watchers),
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
        registry(registry),
        programs(nullptr, clock, log),
        installs({.watch = watch,
                  .context = programs,
                  .registry = registry.baseline(),
                  .clock = clock,
                  .log = log}) {}

  // Told when the machine wakes from sleep: the live voice's waits end early.
  voice::live::NetworkChangeSignal& network_change;
  store::Watch& watch;
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  store::EventSink& events;
  base::Clock& clock;
  base::Logger& log;
  // A member and not a local of workspace(), since the body made there may call it long after that
  // method has returned.
  RescanOnLoss rescan;
  harness::AgentStoreMatching matching;
  harness::AgentStoreWatcher agent_store;
  harness::AgentRegistry& registry;
  // The install watch's program lookups: the running system as it is at each look.
  platform::NativeProgramLookups programs;
  harness::InstallWatcher installs;
};

AgentWatcherHooks::AgentWatcherHooks(Watchers& watchers, const platform::DataFolder& data,
                                     const workspace::GitRunner& git, store::EventSink& events,
                                     store::SessionsSync& sessions, store::AgentIndexCache& index,
                                     harness::AgentRegistry& registry,
                                     voice::live::NetworkChangeSignal& network_change, base::Clock& clock,
                                     base::Logger& log)
    : m_parts(std::make_unique<Parts>(watchers, data, git, events, sessions, index, registry, network_change, clock,
                                      log)) {}

// Defined here, where Parts is a complete type; the header only declares it, and unique_ptr can't
// delete an incomplete type.
AgentWatcherHooks::~AgentWatcherHooks() = default;

namespace {

// Takes the body by value and moves its handler and consumer out, so callers that hold a named
// body have to move it in.
WatcherParts parts_of(workspace::WatcherBody body, std::function<void()> register_folders) {
  return {std::move(body.handler), std::move(body.consume), std::move(register_folders)};
}

}  // namespace

std::optional<WatcherParts> AgentWatcherHooks::workspace() {
  Parts& parts = *m_parts;
  // The empty braces give an empty register_folders, because this watcher's roots are set through
  // watch_git_common_dirs. Calling an empty std::function throws, so it has to be tested before
  // use.
  return parts_of(workspace::workspace_watcher_body(parts.watch, parts.git, parts.data, parts.clock, parts.events,
                                                    parts.rescan),
                  {});
}

void AgentWatcherHooks::watch_git_common_dirs() {
  workspace::watch_git_common_dirs(m_parts->watch, m_parts->git, m_parts->data);
}

std::optional<WatcherParts> AgentWatcherHooks::agent_folders() {
  Parts* parts = m_parts.get();
  // The store watcher may have no body to give; the caller then gets nothing, and the folder
  // registration isn't offered either.
  std::optional<workspace::WatcherBody> body = parts->agent_store.body();
  if (!body) return std::nullopt;
  return parts_of(std::move(*body), [parts] { parts->agent_store.watch_agent_store_paths(); });
}

std::optional<WatcherParts> AgentWatcherHooks::installs() {
  // The lambda keeps this raw pointer beyond the call, which is why the hooks must outlive
  // whatever runs the returned parts.
  Parts* parts = m_parts.get();
  // The registering step does two jobs, first the watch on the agents' folders and then the start
  // of the registry's sign-in baseline. Skipping it loses both.
  return parts_of(parts->installs.body(), [parts] {
    parts->installs.watch_agent_folders();
    parts->registry.start_signin_baseline();
  });
}

void AgentWatcherHooks::on_wake() {
  harness::NoResumeVoice no_voice;
  harness::refresh_after_resume(no_voice, m_parts->registry.baseline(), "the computer woke from sleep",
                                m_parts->log);
  m_parts->network_change.raise("the computer woke from sleep");
}

}  // namespace lumo::app
