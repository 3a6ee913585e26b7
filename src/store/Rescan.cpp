/*
 * Holds two separate refreshes: one of the agents' histories, run on the caller's thread, and one
 * of the workspaces, run by Rescanner on threads of its own. Each started thread sits in m_runs
 * beside a flag that tells when its work is over. spawn_rescan uses the flags to clear out ended
 * threads, and the destructor joins whatever is left.
 */
#include "store/Rescan.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "store/AgentIndexCache.h"
#include "store/EventSink.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>

namespace lumo::store {

void rescan_agent_histories(const platform::DataFolder& data, AgentIndexCache& index, SessionsSync& sessions) {
  // A yes from once_per_hour uses up the folder's turn, so it is asked right before the sync.
  for (const std::string& folder : known_project_folders(data))
    if (sessions.once_per_hour(folder)) sessions.sync_sessions_and_notify(folder, std::nullopt);
  // Pruning comes first so that the update after it can write the removals too.
  index.prune_agent_index();
  index.update_agent_index();
}

Rescanner::Rescanner(const platform::DataFolder& data, EventSink& events, WorkspacesSync& workspaces,
                     base::Logger& log)
    : m_data(data), m_events(events), m_workspaces(workspaces), m_log(log) {}

Rescanner::~Rescanner() {
  std::vector<Run> runs;
  {
    std::lock_guard guard(m_mutex);
    runs = std::move(m_runs);
  }
  // The workers use this object's members, and destroying a std::thread that is still joinable
  // ends the process.
  for (Run& run : runs) run.thread.join();
}

void Rescanner::spawn_rescan(std::string_view reason) {
  m_log.line(fmt::format("[lumo] rescan: {}", reason));
  std::vector<Run> finished;
  std::lock_guard guard(m_mutex);
  // Rescans that ended are joined here, so the list stays short.
  std::vector<Run> running;
  for (Run& run : m_runs) (run.done->load() ? finished : running).push_back(std::move(run));
  m_runs = std::move(running);
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_runs.push_back(Run{base::spawn_named("lumo-rescan",
                                         [this, done] {
                                           // Set by a destructor, so the flag also goes up when an
                                           // exception unwinds out of rescan_worker.
                                           struct MarkDone {
                                             std::atomic<bool>& done;
                                             ~MarkDone() { done.store(true); }
                                           } mark{*done};
                                           rescan_worker();
                                         },
                                         m_log),
                       done});
  // These threads have already set their flag as their last piece of work, so the joins are short
  // although the lock is still held.
  for (Run& run : finished) run.thread.join();
}

void Rescanner::rescan_worker() {
  for (const std::string& folder : known_project_folders(m_data)) m_workspaces.emit_workspaces_synced(folder);
  m_events.broadcast("lumo://rescan", "{}");
}

}  // namespace lumo::store
