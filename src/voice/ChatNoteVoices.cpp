/*
 * Connects the chat notes to the running voices: the registry answers whether a voice runs and
 * carries messages to the router, while the talk chat is read from and written to the routing
 * functions.
 */
#include "voice/ChatNoteVoices.h"

#include "voice/live/ToolMessages.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/routing/StateNotes.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json.hpp>

namespace lumo::voice {

bool RegistryNoteVoices::voice_running() { return m_voices.voice_running(); }

std::optional<turn::NotedChat> RegistryNoteVoices::talk_chat() {
  std::optional<routing::TalkChat> talk = routing::viewed_chat();
  if (!talk) return std::nullopt;
  return turn::NotedChat{std::move(talk->project_folder), std::move(talk->session_id)};
}

void RegistryNoteVoices::set_talk_chat(std::string_view folder, std::string_view sid) {
  routing::set_talk_chat(folder, sid);
}

// The note is wrapped as a project context message and serialized before it is posted under the
// router's key.
void RegistryNoteVoices::tell_router(const std::string& note) {
  m_voices.post_to_voice(std::string(live::kRouterKey),
                         live::VoiceOutbound::json(live::project_context_message(note).dump()));
}

}  // namespace lumo::voice
