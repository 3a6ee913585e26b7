#include "commands/ContextChatSides.h"

#include "commands/CommandContext.h"
#include "commands/EmptyChatRuns.h"
#include "commands/LastStateRestore.h"
#include "voice/VoiceStart.h"

namespace lumo::commands {

void ContextChatSides::save_active_chat(const records::Session& chat) {
  if (m_context) m_context->app.last_state.save_last_state_chat(chat);
}

void ContextChatSides::chat_visited() {
  if (m_context) m_context->app.visits.chat_made_active(*m_context);
}

void ContextChatSides::no_chat_active() {
  if (m_context) m_context->app.last_state.save_last_state_clear_chat();
}

void ContextChatSides::project_made_active(std::string_view folder) {
  if (m_context) m_context->app.last_state.save_last_state_folder(folder);
}

void ContextChatSides::chats_hidden() {
  if (m_context) m_context->voice.live.spawn_reconcile_voices();
}

}  // namespace lumo::commands
