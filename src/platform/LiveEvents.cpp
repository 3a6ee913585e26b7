#include "platform/LiveEvents.h"

#include "base/Assert.h"
#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>

namespace lumo::platform {

namespace {

// Closes an event object's text (from `begin` to its end, which is "}") with `"seq":<seq>` and,
// when given, `"at":<at>`.
void append_stamps(std::string& text, std::size_t begin, std::uint64_t seq, std::optional<std::uint64_t> at) {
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
  if (at) {
    text += ",\"at\":";
    append_number(*at);
  }
  text += '}';
}

}  // namespace

std::deque<std::string>& LiveEvents::list_locked(std::string_view chat) {
  auto it = m_events.find(chat);
  if (it == m_events.end()) it = m_events.emplace(std::string(chat), std::deque<std::string>{}).first;
  return it->second;
}

std::string LiveEvents::record_live_event(std::string_view chat, nlohmann::ordered_json event) {
  // The number is taken under the list's lock, with the event appended in the same hold: a
  // chat's list is in number order however many threads stamp its events. What can be done
  // before (the text without its stamps) is done before.
  std::string text;
  bool turn_done = false;
  bool stamp_text = false;
  std::optional<std::uint64_t> at;
  if (event.is_object()) {
    auto kind = event.find("kind");
    turn_done = kind != event.end() && kind->is_string() && kind->get_ref<const std::string&>() == "turn_done";
    if (!event.contains("at")) at = m_clock.now_unix_ms();
    // An event that brings its own "seq" has it replaced where it stands, which needs the object.
    stamp_text = !event.contains("seq");
    if (stamp_text) text = base::compact_json(event);
  }
  std::lock_guard guard(m_mutex);
  const std::uint64_t seq = m_next_seq++;
  if (stamp_text) {
    append_stamps(text, 0, seq, at);
  } else {
    if (event.is_object()) {
      event["seq"] = seq;
      if (at) event["at"] = *at;
    }
    text = base::compact_json(event);
  }
  if (turn_done) {
    if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
    return text;
  }
  std::deque<std::string>& list = list_locked(chat);
  list.push_back(text);
  while (list.size() > kLiveEventsKept) list.pop_front();
  return text;
}

void LiveEvents::stamp_live_object_in_place(std::string_view chat, std::string& text, std::size_t begin,
                                            std::uint64_t at_ms) {
  std::lock_guard guard(m_mutex);
  append_stamps(text, begin, m_next_seq++, at_ms);
  const std::string_view kept = std::string_view(text).substr(begin);
  std::deque<std::string>& list = list_locked(chat);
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
