// The turn runner's and the question cards' way to the live voice: the project the voice is on,
// news queued for a voice to speak, and notes the voice takes in without answering.
#pragma once

#include "platform/Forward.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/VoiceLifecycle.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/VoiceRegistry.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::app {

class LiveVoiceRelay final : public turn::VoiceRelay {
 public:
  // `active_chat` is the windows' active chat; `reconciler` brings the voices in line with the
  // chats. All must outlive this.
  LiveVoiceRelay(voice::live::VoiceRegistry& voices, voice::live::VoiceRelays& relays,
                 const platform::DataFolder& data, turn::ActiveChatView& active_chat,
                 voice::live::VoiceReconciler& reconciler)
      : m_voices(voices),
        m_relays(relays),
        m_data(data),
        m_active_chat(active_chat),
        m_reconciler(reconciler) {}

  std::optional<std::string> voice_active_chat() override { return m_voices.voice_active_chat(); }
  // Queues the news for its voice to speak: "route" is the cross-chat voice, none the voice that
  // holds the microphone.
  void queue_voice_relay(turn::VoiceRelayItem item) override;
  // The note for its voice: "route" is the cross-chat voice, as for the news.
  void post_project_context(std::optional<std::string> route, std::string text) override;
  // The digest line of the chat among those the one voice routes to, for the active chat and the
  // talk chat.
  std::optional<std::string> chat_update_note(std::string_view sid) override;
  void note_typed_request(std::string_view sid, std::string_view text, std::uint64_t now_ms) override {
    m_relays.session().send_check.send_check_record_send(sid, "typed", "", text, now_ms);
  }
  void finish_inflight_voice_request(std::uint64_t in_flight) override {
    m_relays.session().inflight_requests.finish_inflight_voice_request(in_flight);
  }
  // While the voice is on, its voices are reconciled again (on a thread of their own).
  void chat_turn_ended(std::string_view folder, std::string_view sid) override;
  // A note about a chat for its voice (none: the voice holding the microphone).
  void tell_voice(const std::optional<std::string>& sid, std::string_view text) {
    m_voices.post_project_context(sid, text);
  }

 private:
  voice::live::VoiceRegistry& m_voices;
  voice::live::VoiceRelays& m_relays;
  const platform::DataFolder& m_data;
  turn::ActiveChatView& m_active_chat;
  voice::live::VoiceReconciler& m_reconciler;
};

}  // namespace lumo::app
