// Stand-ins for what the agent status cache works with: detection as a script, and recorders of
// the events, analytics actions and model refresh passes it starts.
#pragma once

#include "harness/registry/AgentStatusCache.h"
#include "platform/Analytics.h"
#include "store/EventSink.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <mutex>

namespace lumo::harness::detect_test {

using records::HarnessId;
using records::HarnessStatus;

// Detection as a script: each agent's next status, and counts of what was asked.
class ScriptedProbes final : public AgentProbes {
 public:
  ScriptedProbes() {
    for (HarnessId id : records::kHarnessIds) {
      HarnessStatus status = records::harness_status_for(id);
      status.installed = true;
      status.path = "/bin/" + std::string(records::harness_id_text(id));
      status.version = "1.0.0";
      now[static_cast<std::size_t>(id)] = status;
    }
  }
  HarnessStatus detect_harness(HarnessId id) const override {
    std::lock_guard guard(mutex);
    ++detections;
    return now[static_cast<std::size_t>(id)];
  }
  std::vector<HarnessStatus> detect_all() override {
    std::vector<HarnessStatus> all;
    for (HarnessId id : records::kHarnessIds)
      all.push_back(detect_harness(id));
    return all;
  }
  HarnessProbe version_probe(HarnessId id) const override {
    std::lock_guard guard(mutex);
    ++probes;
    const HarnessStatus& status = now[static_cast<std::size_t>(id)];
    HarnessProbe probe;
    if (status.path) probe.program = *status.path;
    probe.version = status.version;
    probe.broken = status.broken;
    probe.broken_needs = status.broken_needs;
    return probe;
  }
  HarnessStatus& of(HarnessId id) { return now[static_cast<std::size_t>(id)]; }

  mutable std::mutex mutex;
  mutable int detections = 0;
  mutable int probes = 0;
  std::array<HarnessStatus, 6> now;
};

class RecordingSink final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(payload);
    {
      std::lock_guard guard(mutex);
      events.emplace_back(std::string(event), parsed);
    }
    if (heard) heard(event, parsed);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  // Called with each event once it is kept, on the thread that sent it (set before it sends).
  std::function<void(std::string_view, const nlohmann::ordered_json&)> heard;
};

class RecordingAgentAnalytics final : public platform::Analytics {
 public:
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& props) override {
    std::lock_guard guard(mutex);
    nlohmann::ordered_json all = props;
    all["action"] = std::string(action);
    tracked.emplace_back(std::string(event), all);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> tracked;
};

// Records each refresh asked for, by agent and account.
class RecordingModels final : public ModelRefresher {
 public:
  void refresh_models_in_background(HarnessId id, std::string account) override {
    std::lock_guard guard(mutex);
    passes.emplace_back(id, std::move(account));
  }
  std::mutex mutex;
  std::vector<std::pair<HarnessId, std::string>> passes;
};

class Updating final : public AgentUpdateCheck {
 public:
  bool agent_update_running(HarnessId id) const override { return running == id; }
  bool defer_until_update_done(HarnessId id, std::function<void()> action) override {
    if (running != id) return false;
    deferred.push_back(std::move(action));
    return true;
  }
  std::optional<HarnessId> running;
  std::vector<std::function<void()>> deferred;
};

}  // namespace lumo::harness::detect_test
