#include "platform/LiveEvents.h"

#include <nlohmann/json.hpp>

namespace lumo::platform {

records::JsonValue LiveEvents::record_live_event(std::string_view chat, records::JsonValue event) {
  // Taken before the lock: numbers are unique, though two threads may append in the other order.
  std::uint64_t seq = m_next_seq.fetch_add(1);
  bool turn_done = false;
  if (event.get().is_object()) {
    nlohmann::ordered_json value = event.get();
    value["seq"] = seq;
    if (!value.contains("at")) value["at"] = m_clock.now_unix_ms();
    auto kind = value.find("kind");
    turn_done = kind != value.end() && kind->is_string() && kind->get_ref<const std::string&>() == "turn_done";
    event = records::JsonValue(std::move(value));
  }
  std::lock_guard guard(m_mutex);
  if (turn_done) {
    if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
    return event;
  }
  auto it = m_events.find(chat);
  if (it == m_events.end()) it = m_events.emplace(std::string(chat), std::deque<records::JsonValue>{}).first;
  it->second.push_back(event);
  while (it->second.size() > kLiveEventsKept)
    it->second.pop_front();
  return event;
}

void LiveEvents::clear_live_events(std::string_view chat) {
  std::lock_guard guard(m_mutex);
  if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
}

std::vector<records::JsonValue> LiveEvents::session_live(std::string_view chat) const {
  std::lock_guard guard(m_mutex);
  auto it = m_events.find(chat);
  if (it == m_events.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace lumo::platform
