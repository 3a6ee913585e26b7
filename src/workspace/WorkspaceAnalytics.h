// The analytics events the workspace operations record, as the application's analytics take
// them. The workspace code only reports; the application decides whether and where they go.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::workspace {

class WorkspaceAnalytics {
 public:
  virtual ~WorkspaceAnalytics() = default;
  // The event `name` with its properties (a JSON object).
  virtual void track_event(std::string_view name, const nlohmann::ordered_json& properties) = 0;
  // The event `name` with the property "action" added to the given ones.
  virtual void track_action(std::string_view name, std::string_view action,
                            const nlohmann::ordered_json& properties) = 0;
};

}  // namespace lumo::workspace
