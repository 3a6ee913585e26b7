/*
 * Carries turn news and notes to the live voices, translating a turn's route into the key the
 * voices are kept under. Spoken news goes through the relay queue, while context notes go straight
 * to the voice registry.
 */
#include "app/LiveVoiceRelay.h"

#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "voice/live/ChatSummaries.h"
#include "voice/routing/RouterCandidates.h"
#include "voice/routing/TalkChat.h"

namespace lumo::app {

namespace {

// The voice a turn's route names: "route" is the cross-chat voice, kept under the router's key.
std::optional<std::string> voice_key(std::optional<std::string> route) {
  // Other routes pass through unchanged, and so does an absent one.
  if (route == "route") return std::string(voice::live::kRouterKey);
  return route;
}

}  // namespace

void LiveVoiceRelay::post_project_context(std::optional<std::string> route, std::string text) {
  m_voices.post_project_context(voice_key(std::move(route)), text);
}

std::optional<std::string> LiveVoiceRelay::chat_update_note(std::string_view sid) {
  const std::optional<std::string> active = m_active_chat.active_chat_id();
  // The candidates are worked out anew on each call, so the note follows the active chat and talk
  // chat of that moment.
  return voice::live::chat_update_note(
      m_data, voice::routing::router_candidate_chats(m_data, active, voice::routing::talk_chat_sid()), sid,
      m_data.clock().now_unix_ms());
}

void LiveVoiceRelay::chat_turn_ended(std::string_view, std::string_view) {
  // Neither the folder nor the chat that ended is looked at: any turn's end reconciles, provided a
  // voice has an active chat.
  if (m_voices.voice_active_chat()) m_reconciler.spawn_reconcile_voices();
}

void LiveVoiceRelay::queue_voice_relay(turn::VoiceRelayItem item) {
  std::optional<std::string> key = voice_key(item.route);
  std::optional<voice::live::ChatRef> about;
  // Without a chat, `about` stays empty and the news is queued with no chat reference.
  if (item.chat) about = voice::live::ChatRef{item.chat->first, item.chat->second};
  m_relays.queue_voice_relay(std::move(key), voice::live::RelayKind::Reply, item.text, 0, std::move(about), item.turn);
}

}  // namespace lumo::app
