#include "commands/BoardVisibility.h"

#include "backend/AnalyticsQueue.h"
#include "store/EventSink.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::commands {

void BoardToggleSource::set(std::string_view source) {
  std::lock_guard lock(m_mutex);
  m_source = std::string(source);
}

std::string BoardToggleSource::take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_source, "notch_icon");
}

void announce_board_visibility(store::EventSink& events, backend::AnalyticsQueue& analytics,
                               BoardToggleSource& source, bool visible) {
  events.broadcast("lumo://board-visible", visible ? "true" : "false");
  const std::string via = source.take();
  analytics.track_event("ui_action", nlohmann::ordered_json{{"area", "board"},
                                                            {"action", visible ? "open" : "close"},
                                                            {"via", via}});
}

}  // namespace lumo::commands
