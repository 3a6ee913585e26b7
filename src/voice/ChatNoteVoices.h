// The live voices as the notes about the chat the user turns to reach them: the registry of the
// running voices, and the talk chat the routing keeps.
#pragma once

#include "turn/VoiceChatNotes.h"

namespace lumo::voice {

namespace live {
class VoiceRegistry;
}

class RegistryNoteVoices final : public turn::ChatNoteVoices {
 public:
  // The registry must outlive this object.
  explicit RegistryNoteVoices(live::VoiceRegistry& voices) : m_voices(voices) {}
  bool voice_running() override;
  std::optional<turn::NotedChat> talk_chat() override;
  void set_talk_chat(std::string_view folder, std::string_view sid) override;
  void tell_router(const std::string& note) override;

 private:
  live::VoiceRegistry& m_voices;
};

}  // namespace lumo::voice
