// The two channels of a chat's session events: live, as "lumo://session-event" {"sid", "event"} to
// every window (stamped with "seq" and "at" and kept in the chat's live buffer while its turn
// runs), and recorded, as a line of the chat's transcript.
#pragma once

#include "platform/Forward.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class LiveEvents;
}
namespace lumo::store {
class EventSink;
struct EntryText;
}

namespace lumo::turn {

inline constexpr std::string_view kSessionEvent = "lumo://session-event";

// {"sid": <chat id>, "event": <event>} as compact text; the project folder is not part of it.
std::string session_event_payload(std::string_view sid, const nlohmann::ordered_json& event);
// The payload's head `{"sid":<chat id>,"event":`, the same for every event of a chat.
std::string session_event_head(std::string_view sid);

class SessionEvents {
 public:
  // All must outlive this.
  SessionEvents(const platform::DataFolder& data, platform::LiveEvents& live, store::EventSink& windows)
      : m_data(data), m_live(live), m_windows(windows) {}

  // Stamps the event (seq, at; the live buffer keeps it, a "turn_done" empties it) and sends it.
  void emit_stamped(std::string_view sid, nlohmann::ordered_json event);
  // The same for an agent's streamed text or thought chunk ({"kind", "text"}), written straight
  // after the chat's payload head (session_event_head): one buffer per chunk, the text escaped
  // once. `kind` is a plain word that needs no escaping; `at_ms` is the stamp's "at", read from
  // the live list's clock by the caller.
  void emit_stamped_chunk(std::string_view sid, std::string_view head, std::string_view kind, std::string_view text,
                          std::uint64_t at_ms);
  // The same for an event already written as text: `payload` is the chat's payload head
  // (`head_size` bytes) and the event's object after it, which gets its stamps and the payload
  // its closing brace.
  void emit_stamped_written(std::string_view sid, std::string payload, std::size_t head_size,
                            std::uint64_t at_ms);
  // Sends the event as it is: not stamped, not buffered.
  void emit_plain(std::string_view sid, const nlohmann::ordered_json& event);
  // Appends the entry to the chat's transcript; false when the line could not be written.
  bool record(std::string_view folder, std::string_view sid, nlohmann::ordered_json entry);
  // The same for the request a turn is about to send its agent, with the chat marked "running"
  // before it; the turn's synced "running" save makes that and the raised times durable
  // (store::append_turn_request_entry).
  bool record_request(std::string_view folder, std::string_view sid, nlohmann::ordered_json entry);
  // Appends the entries in order in one write; false when they could not be written.
  bool record_all(std::string_view folder, std::string_view sid, std::vector<store::EntryText> entries);
  // Records the entry, then emits `live` stamped.
  bool record_and_emit(std::string_view folder, std::string_view sid, const nlohmann::ordered_json& entry,
                       nlohmann::ordered_json live);
  void clear_live_events(std::string_view sid);

  const platform::DataFolder& data() const { return m_data; }
  platform::LiveEvents& live() { return m_live; }
  store::EventSink& windows() { return m_windows; }

 private:
  const platform::DataFolder& m_data;
  platform::LiveEvents& m_live;
  store::EventSink& m_windows;
};

}  // namespace lumo::turn
