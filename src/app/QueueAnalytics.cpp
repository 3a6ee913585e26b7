#include "app/QueueAnalytics.h"

#include "backend/AnalyticsQueue.h"

#include <nlohmann/json.hpp>

namespace lumo::app {

void QueueAnalytics::track_event(std::string_view name, const nlohmann::ordered_json& properties) {
  m_queue.track_event(name, properties);
}

void QueueAnalytics::track_action(std::string_view name, std::string_view action,
                                  const nlohmann::ordered_json& properties) {
  m_queue.track_action(name, action, properties);
}

void QueueAnalytics::track_error(std::string_view area, std::string_view code, bool fatal,
                                 const nlohmann::ordered_json& properties) {
  m_queue.track_error(area, code, fatal, properties);
}

void QueueAnalytics::track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                                 const nlohmann::ordered_json& properties) {
  m_queue.track_stall(area, what, after_ms, properties);
}

void QueueAnalytics::track_shown(std::string_view what, const nlohmann::ordered_json& properties) {
  m_queue.track_shown(what, properties);
}

std::optional<double> QueueAnalytics::seconds_since_shown(std::string_view what) {
  return m_queue.seconds_since_shown(what);
}

}  // namespace lumo::app
