// The agents' background updates: a worker thread ("lumo-agent-updates") that asks Lumo's server
// for the latest version of Claude Code, Codex, OpenCode and pi, and updates every installed one
// that is older, while no chat's turn and no program of its install runs. The setting
// "agents_auto_update" (on unless it is the JSON false) switches it; at start-up an update that
// Lumo's exit cut off is recorded as failed and announced.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "harness/updates/AgentUpdate.h"
#include "harness/updates/AgentUpdateState.h"
#include "harness/updates/UpdateGuard.h"
#include "records/HarnessId.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::backend {
class HttpClient;
}
namespace lumo::platform {
class DataFolder;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::harness {

struct LatestAgentVersion {
  records::HarnessId harness = records::HarnessId::Claude;
  std::string version;
  bool operator==(const LatestAgentVersion&) const = default;
};
using LatestAgentVersions = std::vector<LatestAgentVersion>;

// "<base without trailing '/'>/v1/agents/latest".
std::string latest_agent_versions_url(std::string_view api_base);
// The versions named by a reply body: none when it is not JSON; empty unless its "ok" is true;
// otherwise claude, codex, opencode, pi in that order, each whose agents.<id>.version is a string.
std::optional<LatestAgentVersions> parse_latest_agent_versions(std::string_view body);
// GET of the latest versions within 15 s; none when the server didn't answer (no answer, a
// status outside 200-299, a body that isn't JSON). Blocks: not for a runtime worker.
std::optional<LatestAgentVersions> fetch_latest_agent_versions(backend::HttpClient& http, std::string_view api_base);

// The result of one pass over the list.
enum class UpdatePass { Clear = 0, Chat = 1, Agent = 2 };

using UpdateOneAgent = std::function<AgentUpdateOutcome(
    records::HarnessId agent, std::string_view latest, const std::optional<std::vector<platform::RunningProgram>>&)>;

// One pass: Chat at once while a chat's turn runs (also between agents); the running programs
// are listed once; Busy(Chat) stops the pass; Busy(Agent) is noted and the pass goes on.
UpdatePass update_agents(const AgentUpdates& updates, const ProgramLister& programs, const LatestAgentVersions& list,
                         const UpdateOneAgent& update_one);

// What the worker's turns do, on its thread.
class AgentUpdateRounds {
 public:
  virtual ~AgentUpdateRounds() = default;
  // The server's answer (fetch_latest_agent_versions in the application).
  virtual std::optional<LatestAgentVersions> fetch_latest() = 0;
  // One pass (update_agents over update_agent in the application).
  virtual UpdatePass update_pass(const LatestAgentVersions& list) = 0;
};

class AgentAutoUpdater {
 public:
  struct Parts {
    base::Clock& clock;
    base::Logger& log;
    const platform::DataFolder& data;
    // Must outlive the updater.
    AgentUpdateRounds& rounds;
  };

  explicit AgentAutoUpdater(Parts parts);
  AgentAutoUpdater(const AgentAutoUpdater&) = delete;
  AgentAutoUpdater& operator=(const AgentAutoUpdater&) = delete;
  // Stops the worker and joins it.
  ~AgentAutoUpdater();

  // One turn of the worker's loop after its first minute: gives how long it sleeps next.
  std::chrono::seconds run_once();
  // Starts "lumo-agent-updates": a minute's sleep, then run_once and its sleep, until stop().
  void start();
  // Wakes the worker and ends it at its next step (an update under way runs to its end first).
  void stop();

 private:
  // Sleeps on the clock until `wait` passed or stop(); false when stopped.
  bool sleep_or_stop(std::chrono::seconds wait);

  Parts m_parts;
  std::optional<LatestAgentVersions> m_list;
  std::optional<base::MonoTime> m_fetched_at;
  unsigned m_backoff = 0;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::thread m_thread;
};

// At start-up: records the updates that the last exit cut off and announces each with
// lumo://agent-updated {"harness", "ok": false}, then starts the worker.
void run_agent_auto_update(AgentAutoUpdater& updater, const AgentUpdateFiles& files, store::EventSink& events,
                           base::Clock& clock, base::Logger& log);

}  // namespace lumo::harness
