#include "app/ChatTitleHooks.h"

#include "base/Log.h"
#include "shell/Shell.h"

namespace lumo::app {

void ChatTitleHooks::emit(std::string_view event, std::string payload) {
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit(event, shell::JsonText{std::move(payload)});
}

void ChatTitleHooks::close() {
  std::lock_guard guard(m_mutex);
  m_shell = nullptr;
}

void ChatTitleHooks::write_agent_title(const records::Session& session) {
  m_writer.write(session);
}

void ChatTitleHooks::post_project_context(std::string_view, std::string_view) {}

std::optional<std::string> ChatTitleHooks::active_chat_id() {
  return std::nullopt;
}

void UnwiredTitleBackend::title(const commands::TitleRequest&, commands::TitleReplyHandler done) {
  m_log.line("[lumo] title skipped: the backend client is not wired yet");
  done(std::nullopt);
}

}  // namespace lumo::app
