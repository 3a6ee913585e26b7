// The end of the live model's turn (a server message's "turnComplete"): the reply's analytics and
// the report of a reply without sound, the "done" line, one more sending of news the voice
// answered without sound, the end of a relay, the hand-over to the send check, and "idle".
#pragma once

#include "voice/live/LiveEvent.h"
#include "voice/live/ServerMessages.h"
#include "voice/live/VoiceContext.h"

#include <string>

namespace lumo::voice::live {

// Runs as the last step of reading a frame whose "serverContent" has "turnComplete": true, with the
// same buffers and event list; both buffers and the voice's turn text are empty afterwards.
void complete_voice_turn(const LiveReadParts& parts, const VoiceContext& context, std::string& user_words,
                         std::string& reply_words, LiveEvents& events);

}  // namespace lumo::voice::live
