// What the restore of the last state applies in this build: the microphone's mute, the voice's
// spoken replies off or on, the request saved in the Review window put back there, and the removal
// of the empty chats the last run left, after the restore.
#pragma once

#include "commands/LastStateRestore.h"

namespace lumo::commands {
class EmptyChatRuns;
}
namespace lumo::voice {
class VoiceAudio;
class VoiceDevices;
}  // namespace lumo::voice

namespace lumo::app {

class StartRestoreNeeds final : public commands::RestoreNeeds {
 public:
  // All must outlive this.
  StartRestoreNeeds(commands::EmptyChatRuns& sweep, voice::VoiceDevices& voice, voice::VoiceAudio& audio)
      : m_sweep(sweep), m_voice(voice), m_audio(audio) {}
  bool quitting() override;
  void set_mic_muted(bool muted) override;
  void set_silent(commands::CommandContext& context, bool silent) override;
  // Through the context's Review window.
  void restore_pending_review(commands::CommandContext& context) override;
  // On the blocking pool: the restore's caller doesn't wait for git. The context is the
  // application's, which outlives the pool's work.
  void remove_empty_chats_at_start(commands::CommandContext& context) override;

 private:
  commands::EmptyChatRuns& m_sweep;
  voice::VoiceDevices& m_voice;
  voice::VoiceAudio& m_audio;
};

}  // namespace lumo::app
