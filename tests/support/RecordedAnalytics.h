// The analytics a test's code records, kept in order and safe to read while other threads still
// record: events and actions as they came, read as the texts or the JSON a test compares.
#pragma once

#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

class RecordedAnalytics final : public platform::Analytics {
 public:
  void track_event(std::string_view event, const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(m_mutex);
    m_calls.push_back(Call{std::string(event), std::nullopt, properties});
  }
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(m_mutex);
    m_calls.push_back(Call{std::string(event), std::string(action), properties});
  }

  // The actions as "<action> <properties>".
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const Call& call : calls())
      if (call.action) out.push_back(*call.action + " " + call.properties.dump());
    return out;
  }
  // The actions as "<event> <action> <properties>".
  std::vector<std::string> event_actions() const {
    std::vector<std::string> out;
    for (const Call& call : calls())
      if (call.action) out.push_back(call.event + " " + *call.action + " " + call.properties.dump());
    return out;
  }
  // Every call as {"event", "properties"}; an action's name is the property "action", last.
  std::vector<nlohmann::ordered_json> events() const {
    std::vector<nlohmann::ordered_json> out;
    for (const Call& call : calls()) {
      nlohmann::ordered_json properties = call.properties;
      if (call.action) properties["action"] = *call.action;
      out.push_back(nlohmann::ordered_json{{"event", call.event}, {"properties", std::move(properties)}});
    }
    return out;
  }

 private:
  struct Call {
    std::string event;
    std::optional<std::string> action;  // none: a plain event
    nlohmann::ordered_json properties;
  };
  std::vector<Call> calls() const {
    std::lock_guard guard(m_mutex);
    return m_calls;
  }

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

}  // namespace lumo::testing
