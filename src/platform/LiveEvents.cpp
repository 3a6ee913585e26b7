#include "platform/LiveEvents.h"

#include "base/Assert.h"
#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace lumo::platform {

std::string LiveEvents::record_live_event(std::string_view chat, nlohmann::ordered_json event) {
  // Taken before the lock: numbers are unique, though two threads may append in the other order.
  std::uint64_t seq = m_next_seq.fetch_add(1);
  bool turn_done = false;
  if (event.is_object()) {
    event["seq"] = seq;
    if (!event.contains("at")) event["at"] = m_clock.now_unix_ms();
    auto kind = event.find("kind");
    turn_done = kind != event.end() && kind->is_string() && kind->get_ref<const std::string&>() == "turn_done";
  }
  std::string text = base::compact_json(event);
  std::lock_guard guard(m_mutex);
  if (turn_done) {
    if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
    return text;
  }
  auto it = m_events.find(chat);
  if (it == m_events.end()) it = m_events.emplace(std::string(chat), std::deque<std::string>{}).first;
  it->second.push_back(text);
  while (it->second.size() > kLiveEventsKept)
    it->second.pop_front();
  return text;
}

std::string LiveEvents::record_live_object_text(std::string_view chat, std::string object_text) {
  stamp_live_object_in_place(chat, object_text, 0, m_clock.now_unix_ms());
  return object_text;
}

void LiveEvents::stamp_live_object_in_place(std::string_view chat, std::string& text, std::size_t begin,
                                            std::uint64_t at_ms) {
  const std::uint64_t seq = m_next_seq.fetch_add(1);
  LUMO_ASSERT(text.size() >= begin + 2 && text.back() == '}', "an event object's text");
  text.pop_back();
  char digits[24];
  const auto append_number = [&](std::uint64_t value) {
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
  };
  if (text.size() > begin + 1) text += ',';
  text += "\"seq\":";
  append_number(seq);
  text += ",\"at\":";
  append_number(at_ms);
  text += '}';
  const std::string_view kept = std::string_view(text).substr(begin);
  std::lock_guard guard(m_mutex);
  auto it = m_events.find(chat);
  if (it == m_events.end()) it = m_events.emplace(std::string(chat), std::deque<std::string>{}).first;
  std::deque<std::string>& list = it->second;
  if (list.size() >= kLiveEventsKept) {
    // A full list: the oldest event's buffer takes the newest one.
    std::string recycled = std::move(list.front());
    list.pop_front();
    recycled.assign(kept);
    list.push_back(std::move(recycled));
    while (list.size() > kLiveEventsKept) list.pop_front();
  } else {
    list.emplace_back(kept);
  }
}

void LiveEvents::clear_live_events(std::string_view chat) {
  std::lock_guard guard(m_mutex);
  if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
}

std::vector<records::JsonValue> LiveEvents::session_live(std::string_view chat) const {
  std::lock_guard guard(m_mutex);
  auto it = m_events.find(chat);
  if (it == m_events.end()) return {};
  std::vector<records::JsonValue> events;
  events.reserve(it->second.size());
  for (const std::string& text : it->second) events.push_back(records::JsonValue::parse(text));
  return events;
}

}  // namespace lumo::platform
