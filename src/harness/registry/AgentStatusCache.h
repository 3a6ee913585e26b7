// The agents' statuses as last detected, kept for the whole run so the windows, the turn runner
// and the chat actions read them at once: when to probe again and how hard (a full scan, a recheck
// of one agent, or a quick version check that falls back to a recheck when it disagrees), the
// previous status of an agent whose program is being updated, and the announcement of every
// change (`lumo://agents`, the "agent_action" analytics event, and a model refresh when the
// agent's sign-in may have changed).
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/HarnessPrograms.h"
#include "platform/Forward.h"
#include "records/AgentStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class EventSink;
}

namespace lumo::harness {

// One change of an agent's status to announce. `login`: the agent is new to the list, or its
// `installed`, `auth` or `account` changed.
struct AgentChange {
  bool login = false;
  records::HarnessId id = records::HarnessId::Claude;
  bool operator==(const AgentChange&) const = default;
};

struct AgentScan {
  std::vector<records::HarnessStatus> statuses;
  std::vector<AgentChange> changes;
};

// The background updates' side: whether an agent's program is being updated, and holding work
// on that agent back until its update ends.
class AgentUpdateCheck {
 public:
  virtual ~AgentUpdateCheck() = default;
  virtual bool agent_update_running(records::HarnessId id) const = 0;
  // Keeps `action` to run once the agent's update has ended and answers true; false (and
  // `action` not kept) when no update runs.
  virtual bool defer_until_update_done(records::HarnessId id, std::function<void()> action) = 0;
};
class NoAgentUpdates final : public AgentUpdateCheck {
 public:
  bool agent_update_running(records::HarnessId) const override { return false; }
  bool defer_until_update_done(records::HarnessId, std::function<void()>) override { return false; }
};

// The background model catalogue refresh for an agent and account: returns at once; the refresher
// keeps one thread per agent and account, and a request while one runs makes it pass once more.
class ModelRefresher {
 public:
  virtual ~ModelRefresher() = default;
  virtual void refresh_models_in_background(records::HarnessId id, std::string account) = 0;
};
class NoModelRefresh final : public ModelRefresher {
 public:
  void refresh_models_in_background(records::HarnessId, std::string) override {}
};

// Which agents changed between two lists: compared as their JSON values.
std::vector<AgentChange> agent_status_changes(const std::vector<records::HarnessStatus>& next,
                                              const std::vector<records::HarnessStatus>& old);

class AgentStatusCache {
 public:
  struct Services {
    AgentProbes& detector;
    const AccountLookup& accounts;
    AgentUpdateCheck& updates;
    ModelRefresher& models;
    platform::Analytics& analytics;
    store::EventSink& events;
    base::Clock& clock;
    base::Logger& log;
  };
  explicit AgentStatusCache(Services services);
  AgentStatusCache(const AgentStatusCache&) = delete;
  AgentStatusCache& operator=(const AgentStatusCache&) = delete;

  std::optional<std::vector<records::HarnessStatus>> cached_agent_statuses() const;
  std::optional<records::HarnessStatus> cached_agent_status(records::HarnessId id) const { return cached_status(id); }
  // The probes the cache runs, for work that looks at an agent's program itself.
  const AgentProbes& probes() const { return m_services.detector; }
  bool agent_update_running(records::HarnessId id) const { return m_services.updates.agent_update_running(id); }
  void invalidate_agent_statuses();
  AgentScan scan_agent_statuses();
  // The cache while a full scan is under 60 s old (and `fresh` is false), else a scan.
  AgentScan current_agent_statuses(bool fresh);
  std::optional<AgentChange> recheck_agent_status(records::HarnessId id);
  // The version probe only; a recheck, announced, when it disagrees with the cache.
  std::optional<AgentChange> quick_check_agent(bool announce, records::HarnessId id);
  // Quick checks of all six, at most once in 3 seconds; the cached list.
  std::vector<records::HarnessStatus> quick_check_agents();
  void rescan_agents_and_announce();
  std::optional<records::HarnessStatus> status_while_updating(
      const std::optional<std::vector<records::HarnessStatus>>& previous, records::HarnessId id) const;
  void note_agents_probed(const std::vector<records::HarnessId>& ids);
  void announce_agent_changes(records::HarnessId id, std::string_view account, bool login);
  void recheck_and_announce(records::HarnessId id, std::string_view account, bool login);
  void refresh_models_in_background(records::HarnessId id, const std::string& account);
  void refresh_models_all_accounts(records::HarnessId id);
  std::optional<std::string> models_unavailable_hint(records::HarnessId id, std::string_view account) const;
  std::optional<std::string> models_hint_after_quick_check(records::HarnessId id, std::string_view account);
  // Announces each change of a scan under the account "default", with a model refresh for the
  // changes that may concern the sign-in.
  void announce_scan(const AgentScan& scan);

 private:
  std::optional<records::HarnessStatus> cached_status(records::HarnessId id) const;

  Services m_services;

  mutable std::mutex m_cache_mutex;
  std::optional<std::vector<records::HarnessStatus>> m_statuses;
  std::optional<base::MonoTime> m_scanned_at;

  std::mutex m_quick_mutex;
  std::optional<base::MonoTime> m_quick_checked_at;

  mutable std::mutex m_probe_mutex;
  std::map<records::HarnessId, base::MonoTime> m_probed_at;
};

// The ids of the installed agents, in the statuses' order: the cached statuses, or a full scan
// when none are cached yet.
std::vector<records::HarnessId> installed_agents(AgentStatusCache& cache);

}  // namespace lumo::harness
