/*
 * Forwards the title hooks' calls to the event sink, the agent title writer and the voice
 * registry, keeping no state beyond its references to them.
 */
#include "app/ChatTitleHooks.h"

#include "base/Log.h"
#include "store/EventSink.h"
#include "voice/live/VoiceRegistry.h"

namespace lumo::app {

void ChatTitleHooks::emit(std::string_view event, std::string payload) {
  m_events.broadcast(event, std::move(payload));
}

void ChatTitleHooks::write_agent_title(const records::Session& session) {
  m_writer.write(session);
}

void ChatTitleHooks::post_project_context(std::string_view sid, std::string_view text) {
  m_voices.post_project_context(std::string(sid), text);
}

std::optional<std::string> ChatTitleHooks::active_chat_id() {
  return std::nullopt;
}

}  // namespace lumo::app
