#include "app/QueueAnalytics.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::app {

namespace {

using Json = nlohmann::ordered_json;

// Properties given as JSON text: an object, or none.
Json object_from_text(std::string_view text) {
  auto parsed = base::parse_json(text);
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

// Properties given as texts: "true" and "false" are booleans, plain whole numbers numbers, the rest texts.
Json object_from_texts(const std::map<std::string, std::string>& properties) {
  Json object = Json::object();
  for (const auto& [key, text] : properties) {
    if (text == "true" || text == "false")
      object[key] = text == "true";
    else if (auto number = base::parse_decimal_digits(text); number && text.size() <= 18)
      object[key] = *number;
    else
      object[key] = text;
  }
  return object;
}

}  // namespace

void QueueTurnAnalytics::track_event(std::string_view name, std::string props) {
  m_queue.track_event(name, object_from_text(props));
}

void QueueTurnAnalytics::track_error(std::string_view area, std::string_view code, bool fatal, std::string props) {
  m_queue.track_error(area, code, fatal, object_from_text(props));
}

void QueueTurnAnalytics::track_shown(std::string_view what, std::string_view harness) {
  Json props = Json::object();
  if (!harness.empty()) props["harness"] = backend::analytics_value(harness);
  m_queue.track_shown(what, props);
}

void QueueTurnAnalytics::track_shown_props(std::string_view what, std::string props) {
  m_queue.track_shown(what, object_from_text(props));
}

std::optional<double> QueueTurnAnalytics::seconds_since_shown(std::string_view what) {
  return m_queue.seconds_since_shown(what);
}

void QueueTurnAnalytics::track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                                     std::string props) {
  m_queue.track_stall(area, what, after_ms, object_from_text(props));
}

void QueueErrorAnalytics::track_error(std::string_view area, std::string_view code, bool fatal,
                                      const Json& properties) {
  m_queue.track_error(area, code, fatal, properties);
}

void QueueStallReports::track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                                    const Json& extra) {
  m_queue.track_stall(area, what, after_ms, extra);
}

void QueueAcpAnalytics::track_error(std::string_view area, std::string_view code, bool fatal,
                                    const std::map<std::string, std::string>& properties) {
  m_queue.track_error(area, code, fatal, object_from_texts(properties));
}

void QueueAcpAnalytics::track_stall(std::string_view area, std::string_view what, std::uint64_t waited_ms,
                                    const std::map<std::string, std::string>& properties) {
  m_queue.track_stall(area, what, waited_ms, object_from_texts(properties));
}

void QueueAcpAnalytics::note_chat_error(std::string_view chat, std::string_view code) {
  m_notes.note_turn_error_code(chat, code);
}

void QueueAgentAnalytics::track_action(std::string_view event, std::string_view action, const Json& props) {
  m_queue.track_action(event, action, props);
}

void QueueWorkspaceAnalytics::track_event(std::string_view name, const Json& properties) {
  m_queue.track_event(name, properties);
}

void QueueWorkspaceAnalytics::track_action(std::string_view name, std::string_view action, const Json& properties) {
  m_queue.track_action(name, action, properties);
}

}  // namespace lumo::app
