/*
 * Passes each request of the last state's restore on to the part that carries it out: the voice
 * devices, the voice command, the context's reviews or the sweep of empty chats.
 */
#include "app/StartRestoreNeeds.h"

#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "commands/CommandContext.h"
#include "commands/EmptyChatRuns.h"
#include "commands/LiveVoiceCommands.h"
#include "turn/ReviewFlow.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"

namespace lumo::app {

bool StartRestoreNeeds::quitting() { return base::quitting(); }

void StartRestoreNeeds::set_mic_muted(bool muted) {
  m_voice.set_mic_muted(muted);
}

// Unlike the mute, which goes straight to the devices, this runs the voice command's own function
// with the audio.
void StartRestoreNeeds::set_silent(commands::CommandContext& context, bool silent) {
  commands::gemini_set_silent(context, m_audio, silent);
}

void StartRestoreNeeds::restore_pending_review(commands::CommandContext& context) {
  context.turn.reviews.restore_pending_review();
}

void StartRestoreNeeds::remove_empty_chats_at_start(commands::CommandContext& context) {
  m_sweep.spawn_remove_empty_chats(context, records::EmptyChatTrigger::Start);
}

}  // namespace lumo::app
