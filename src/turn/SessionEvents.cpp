#include "turn/SessionEvents.h"

#include "base/JsonTree.h"
#include "platform/LiveEvents.h"
#include "store/EventSink.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

std::string session_event_payload(std::string_view sid, const Json& event) {
  Json payload = Json::object();
  payload["sid"] = std::string(sid);
  payload["event"] = event;
  return base::compact_json(payload);
}

void SessionEvents::emit_stamped(std::string_view sid, Json event) {
  records::JsonValue stamped = m_live.record_live_event(sid, records::JsonValue(std::move(event)));
  m_windows.broadcast(kSessionEvent, session_event_payload(sid, stamped.get()));
}

void SessionEvents::emit_plain(std::string_view sid, const Json& event) {
  m_windows.broadcast(kSessionEvent, session_event_payload(sid, event));
}

bool SessionEvents::record(std::string_view folder, std::string_view sid, Json entry) {
  return store::append_transcript_entry(m_data, folder, sid, std::move(entry));
}

bool SessionEvents::record_and_emit(std::string_view folder, std::string_view sid, const Json& entry, Json live) {
  const bool written = record(folder, sid, entry);
  emit_stamped(sid, std::move(live));
  return written;
}

void SessionEvents::clear_live_events(std::string_view sid) { m_live.clear_live_events(sid); }

}  // namespace lumo::turn
