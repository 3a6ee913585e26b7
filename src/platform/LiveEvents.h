// The session events of each chat's current turn, kept in memory so that a window opened while
// an agent works can be given everything recorded so far in the turn. Every event is numbered
// ("seq", one counter for all chats, given in the order the events join their lists) and stamped
// with its time ("at") when it has none.
#pragma once

#include "base/Clock.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

inline constexpr std::size_t kLiveEventsKept = 2000;

class LiveEvents {
 public:
  explicit LiveEvents(base::Clock& clock) : m_clock(clock) {}

  // The event as stamped, as compact JSON text (what the windows are sent). An object gets "seq"
  // (replacing any) and, without one, "at"; any other value is kept as it is but still uses up a
  // number. A "turn_done" event ends the chat's list and is not kept; otherwise the chat keeps its
  // newest 2000 events. The events are kept as their text: an agent's stream stamps thousands a
  // second and a window asks for the list only when it opens in the middle of a turn.
  std::string record_live_event(std::string_view chat, nlohmann::ordered_json event);
  // The same, in place, for an object given as compact JSON text that has neither "seq" nor "at"
  // and is no "turn_done" (an agent's streamed chunk): `text` holds it from `begin` to its end
  // (after whatever the caller wrote in front of it); both stamps are added at its end without
  // parsing it, "at" being `at_ms` (the caller's reading of this clock), and the object is kept.
  // The text of the chat's oldest event is reused for the copy once the list is full.
  void stamp_live_object_in_place(std::string_view chat, std::string& text, std::size_t begin, std::uint64_t at_ms);
  void clear_live_events(std::string_view chat);
  // A copy of the chat's list; empty when it has none.
  std::vector<records::JsonValue> session_live(std::string_view chat) const;
  // The clock of the "at" stamps.
  base::Clock& clock() const { return m_clock; }

 private:
  // A chat's newest events as a ring: once it holds kLiveEventsKept texts, the newest takes the
  // place (and the buffer) of the oldest, so a long turn stamps without allocating.
  struct EventRing {
    std::vector<std::string> texts;
    std::size_t oldest = 0;  // the oldest event's place once the ring is full, else 0
    void push(std::string_view text);
  };
  // The chat's list, made when it has none; m_mutex held.
  EventRing& list_locked(std::string_view chat);
  // Closes an event object's text (from `begin` to its end, which is "}") with the next number's
  // `"seq"` and, when given, `"at"`, and counts the number up; m_mutex held.
  void append_stamps_locked(std::string& text, std::size_t begin, std::optional<std::uint64_t> at);
  void advance_seq_locked();

  base::Clock& m_clock;
  mutable std::mutex m_mutex;
  // Under m_mutex: numbers follow the lists' order. The stamps' texts are kept beside their
  // numbers (the next "seq", the last "at"): a stream stamps thousands of events a second, many
  // in one millisecond, and writing both numbers out afresh each time was most of the stamping.
  std::uint64_t m_next_seq = 1;
  std::string m_seq_text = "1";
  std::uint64_t m_at_ms = 0;
  std::string m_at_text = "0";
  std::map<std::string, EventRing, std::less<>> m_events;
};

}  // namespace lumo::platform
