#include "app/ChatTitleHooks.h"

#include "base/Log.h"
#include "store/EventSink.h"

namespace lumo::app {

void ChatTitleHooks::emit(std::string_view event, std::string payload) {
  m_events.broadcast(event, std::move(payload));
}

void ChatTitleHooks::write_agent_title(const records::Session& session) {
  m_writer.write(session);
}

void ChatTitleHooks::post_project_context(std::string_view, std::string_view) {}

std::optional<std::string> ChatTitleHooks::active_chat_id() {
  return std::nullopt;
}

}  // namespace lumo::app
