// The usage analytics of every part of the program over the application's one analytics queue
// (which keeps them on this machine and honours the "analytics" setting).
#pragma once

#include "harness/registry/AgentErrorCodes.h"
#include "platform/Analytics.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::app {

// Each part's events, errors, stalls and shown things, as the queue takes them.
class QueueAnalytics final : public platform::Analytics {
 public:
  explicit QueueAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override;
  void track_action(std::string_view name, std::string_view action, const nlohmann::ordered_json& properties) override;
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const nlohmann::ordered_json& properties) override;
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& properties) override;
  void track_shown(std::string_view what, const nlohmann::ordered_json& properties) override;
  std::optional<double> seconds_since_shown(std::string_view what) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// The analytics over one queue, which must outlive this.
struct AppAnalytics {
  explicit AppAnalytics(backend::AnalyticsQueue& queue) : queue(queue), recorder(queue) {}

  backend::AnalyticsQueue& queue;
  // What the drivers noticed during the chats' running turns, until each turn's analytics.
  harness::TurnNotebook notes;
  QueueAnalytics recorder;
};

}  // namespace lumo::app
