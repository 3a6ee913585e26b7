// The full refresh after lost change notices or a wake from sleep, and the rescan of the agents'
// histories, with the seams to the parts that do the refreshing.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::store {

class AgentIndexCache;
class EventSink;

// Refreshes a project's workspace statuses and announces "lumo://workspaces-synced".
class WorkspacesSync {
 public:
  virtual ~WorkspacesSync() = default;
  virtual void emit_workspaces_synced(std::string_view folder) = 0;
};

// The sessions sync: brings a project's chat list in line with the agents' own sessions.
class SessionsSync {
 public:
  virtual ~SessionsSync() = default;
  // Whether the hourly history rescan of `folder` may run now; a yes counts as the run.
  virtual bool once_per_hour(std::string_view folder) = 0;
  // Syncs `folder` with `agent` (every agent when none) and announces "lumo://sessions-synced"
  // when the chat list changed.
  virtual void sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) = 0;
};

// Until the sessions sync exists: nothing is due and nothing is synced.
class NoSessionsSync final : public SessionsSync {
 public:
  bool once_per_hour(std::string_view) override { return false; }
  void sync_sessions_and_notify(std::string_view, std::optional<records::HarnessId>) override {}
};

// Until the workspace statuses can be refreshed from here: nothing happens.
class NoWorkspacesSync final : public WorkspacesSync {
 public:
  void emit_workspaces_synced(std::string_view) override {}
};

// For each known project whose hourly turn it is, syncs it with every agent; then drops the
// index entries of vanished files and writes the index back when it changed.
void rescan_agent_histories(const platform::DataFolder& data, AgentIndexCache& index, SessionsSync& sessions);

class Rescanner {
 public:
  // All must outlive the rescanner.
  Rescanner(const platform::DataFolder& data, EventSink& events, WorkspacesSync& workspaces, base::Logger& log);
  // Waits for the rescans still running.
  ~Rescanner();
  Rescanner(const Rescanner&) = delete;
  Rescanner& operator=(const Rescanner&) = delete;

  // Logs "[lumo] rescan: <reason>" and starts rescan_worker on a thread of its own; returns at
  // once. Several rescans may run together.
  void spawn_rescan(std::string_view reason);
  // Refreshes each known project's workspaces in settings order, then announces "lumo://rescan"
  // with an empty object.
  void rescan_worker();

 private:
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const platform::DataFolder& m_data;
  EventSink& m_events;
  WorkspacesSync& m_workspaces;
  base::Logger& m_log;
  std::mutex m_mutex;
  std::vector<Run> m_runs;
};

}  // namespace lumo::store
