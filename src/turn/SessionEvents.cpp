/*
 * Sends a chat's events to the windows and appends its entries to the transcript. Live events pass
 * through the live list for their stamps before the broadcast, while plain ones skip it. The chunk
 * path builds its text by hand and ends in the path for written events, so both share the stamping
 * and the closing brace.
 */
#include "turn/SessionEvents.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "platform/LiveEvents.h"
#include "store/EventSink.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

std::string session_event_payload(std::string_view sid, const Json& event) {
  Json payload = Json::object();
  payload["sid"] = std::string(sid);
  payload["event"] = event;
  return base::compact_json(payload);
}

void SessionEvents::emit_stamped(std::string_view sid, Json event) {
  // The stamped event's text goes into the payload as it is: an agent's stream sends thousands of
  // these a second, and copying each event into a payload object only to write it out again
  // would cost more than everything else the turn does with it.
  const std::string stamped = m_live.record_live_event(sid, std::move(event));
  std::string payload = R"({"sid":)";
  base::append_json_string(payload, sid);
  payload += R"(,"event":)";
  payload += stamped;
  payload += '}';
  m_windows.broadcast(kSessionEvent, std::move(payload));
}

// Left open after the colon: the event's object and one closing brace must follow. A caller can
// build it once per chat and reuse it.
std::string session_event_head(std::string_view sid) {
  std::string head = R"({"sid":)";
  base::append_json_string(head, sid);
  head += R"(,"event":)";
  return head;
}

void SessionEvents::emit_stamped_chunk(std::string_view sid, std::string_view head, std::string_view kind,
                                       std::string_view text, std::uint64_t at_ms) {
  static constexpr std::string_view kKind = R"({"kind":")";
  static constexpr std::string_view kText = R"(","text":)";
  const std::size_t begin = head.size();
  // For chat "c1" the head has 20 bytes and for kind "text" the rest has 9 + 4 + 9, so the prefix
  // is 42 and the event's object begins at 20.
  const std::size_t prefix = begin + kKind.size() + kind.size() + kText.size();
  // Room for the text with a little escaping and the stamps, so the buffer is allocated once.
  std::string payload;
  // A text of 800 bytes gets 100 more for escapes and 64 for the stamps; heavier escaping only
  // makes the string grow.
  payload.reserve(prefix + text.size() + text.size() / 8 + 64);
  // Fills the prefix without zeroing it first. The four parts must add up to exactly `prefix`, as
  // the callback promises that many written bytes.
  payload.resize_and_overwrite(prefix, [&](char* out, std::size_t) {
    for (const std::string_view part : {head, kKind, kind, kText}) {
      std::memcpy(out, part.data(), part.size());
      out += part.size();
    }
    return prefix;
  });
  base::append_json_string(payload, text);
  // Closes the event's object only; the payload stays open for the stamping.
  payload += '}';
  emit_stamped_written(sid, std::move(payload), begin, at_ms);
}

void SessionEvents::emit_stamped_written(std::string_view sid, std::string payload, std::size_t head_size,
                                         std::uint64_t at_ms) {
  // Must run before the last brace is added, while the event's object still ends the payload.
  m_live.stamp_live_object_in_place(sid, payload, head_size, at_ms);
  payload += '}';
  m_windows.broadcast(kSessionEvent, std::move(payload));
}

void SessionEvents::emit_plain(std::string_view sid, const Json& event) {
  m_windows.broadcast(kSessionEvent, session_event_payload(sid, event));
}

bool SessionEvents::record(std::string_view folder, std::string_view sid, Json entry) {
  return store::append_transcript_entry(m_data, folder, sid, std::move(entry));
}

bool SessionEvents::record_request(std::string_view folder, std::string_view sid, Json entry) {
  return store::append_turn_request_entry(m_data, folder, sid, std::move(entry));
}

bool SessionEvents::record_all(std::string_view folder, std::string_view sid,
                               std::vector<store::EntryText> entries) {
  const store::WrittenLines lines = store::append_transcript_texts(m_data, folder, sid, std::move(entries));
  // The chat's times are raised once for the whole batch, from what the write returned.
  store::raise_chat_times(m_data, folder, sid, lines.times);
  return lines.written;
}

bool SessionEvents::record_and_emit(std::string_view folder, std::string_view sid, const Json& entry, Json live) {
  const bool written = record(folder, sid, entry);
  // The live event goes out even when the write failed; the result speaks only for the transcript.
  emit_stamped(sid, std::move(live));
  return written;
}

void SessionEvents::clear_live_events(std::string_view sid) { m_live.clear_live_events(sid); }

}  // namespace lumo::turn
