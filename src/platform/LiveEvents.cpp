#include "platform/LiveEvents.h"

#include "base/Assert.h"
#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace lumo::platform {

namespace {

// Counts the decimal text one up, as the number beside it is.
void increment_decimal(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Writes `text` over the buffer's old contents: once the ring is full, each event it takes lands
// in a buffer an older one left, which has room already for one of the same size. (The size given
// to the writer is not used: this library hands it the grown capacity when the buffer grows.)
void overwrite(std::string& buffer, std::string_view text) {
  buffer.resize_and_overwrite(text.size(), [text](char* out, std::size_t) {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  });
}

}  // namespace

void LiveEvents::EventRing::push(std::string_view text) {
  if (texts.size() < kLiveEventsKept) {
    texts.emplace_back(text);
    return;
  }
  overwrite(texts[oldest], text);
  oldest = (oldest + 1) % texts.size();
}

void LiveEvents::append_stamps_locked(std::string& text, std::size_t begin, std::optional<std::uint64_t> at) {
  LUMO_ASSERT(text.size() >= begin + 2 && text.back() == '}', "an event object's text");
  // An empty object takes no comma before its first member.
  const std::string_view seq_name = text.size() > begin + 2 ? std::string_view(R"(,"seq":)") : R"("seq":)";
  static constexpr std::string_view kAtName = R"(,"at":)";
  if (at && *at != m_at_ms) {
    char digits[20];
    m_at_ms = *at;
    m_at_text.assign(digits, std::to_chars(digits, digits + sizeof digits, *at).ptr);
  }
  // The stamps take the closing brace's place and bring it back after them, in one write.
  const std::size_t end = text.size() - 1;
  const std::size_t stamps =
      seq_name.size() + m_seq_text.size() + (at ? kAtName.size() + m_at_text.size() : 0) + 1;
  text.resize_and_overwrite(end + stamps, [&](char* out, std::size_t) {
    char* next = out + end;
    const auto put = [&next](std::string_view part) {
      std::memcpy(next, part.data(), part.size());
      next += part.size();
    };
    put(seq_name);
    put(m_seq_text);
    if (at) {
      put(kAtName);
      put(m_at_text);
    }
    *next = '}';
    return end + stamps;
  });
  advance_seq_locked();
}

void LiveEvents::advance_seq_locked() {
  ++m_next_seq;
  increment_decimal(m_seq_text);
}

LiveEvents::EventRing& LiveEvents::list_locked(std::string_view chat) {
  auto it = m_events.find(chat);
  if (it == m_events.end()) it = m_events.emplace(std::string(chat), EventRing{}).first;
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
  if (stamp_text) {
    append_stamps_locked(text, 0, at);
  } else {
    if (event.is_object()) {
      event["seq"] = m_next_seq;
      if (at) event["at"] = *at;
    }
    advance_seq_locked();
    text = base::compact_json(event);
  }
  if (turn_done) {
    if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
    return text;
  }
  list_locked(chat).push(text);
  return text;
}

void LiveEvents::stamp_live_object_in_place(std::string_view chat, std::string& text, std::size_t begin,
                                            std::uint64_t at_ms) {
  std::lock_guard guard(m_mutex);
  append_stamps_locked(text, begin, at_ms);
  list_locked(chat).push(std::string_view(text).substr(begin));
}

void LiveEvents::clear_live_events(std::string_view chat) {
  std::lock_guard guard(m_mutex);
  if (auto it = m_events.find(chat); it != m_events.end()) m_events.erase(it);
}

std::vector<records::JsonValue> LiveEvents::session_live(std::string_view chat) const {
  std::lock_guard guard(m_mutex);
  auto it = m_events.find(chat);
  if (it == m_events.end()) return {};
  const EventRing& ring = it->second;
  std::vector<records::JsonValue> events;
  events.reserve(ring.texts.size());
  for (std::size_t i = 0; i < ring.texts.size(); ++i)
    events.push_back(records::JsonValue::parse(ring.texts[(ring.oldest + i) % ring.texts.size()]));
  return events;
}

}  // namespace lumo::platform
