// What a live voice keeps of the talk: its conversation lines (saved with the chat and given back
// to the model on the next connection), its notes ("Lumo: ...", "User: ..."), the events that tell
// the chat and the windows about each line, and the diagnostics count of the user's words. These
// are the writers that run when a user's turn ends or the program sends the model a text.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"
#include "voice/live/LiveEvent.h"
#include "voice/live/VoiceContext.h"
#include "voice/audio/VoiceOutbound.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::voice {
class VoiceDiagnostics;
}

namespace lumo::voice::live {

// The send check's record of what was said in a chat ("user", "lumo" or "news").
class SendCheckNotes {
 public:
  virtual ~SendCheckNotes() = default;
  virtual void send_check_note(std::string_view sid, std::string_view kind, std::string_view text) = 0;
};

struct RecordParts {
  base::Clock& clock;
  VoiceDiagnostics& diag;
  // Where a chat voice's conversation is saved ("voice-history.json" with the chat).
  const platform::DataFolder& data;
  SendCheckNotes& send_check;
};

// The words of the text: the pieces between runs of Unicode white space that hold at least one
// letter or digit (a lone comma or "..." counts for nothing).
std::uint64_t count_spoken_words(std::string_view text);

// Closes the user's turn: counts its words for the diagnostics (the "user_words" record and the
// barge-in episode), records the user's words not yet recorded and the voice's reply so far (its
// "model" line, ChatLine and Transcript events, the send check's "lumo" note and the "Lumo: "
// note), and empties both buffers.
void record_user_turn_end(const RecordParts& parts, const VoiceContext& context, std::string& user_words,
                          std::string& reply_words, LiveEvents& events);

// The trimmed user's words not yet recorded; empties the buffer and resets `heard`.
std::string take_user_words(LockedCell<HeardState>& heard, std::string& user_words);

// Appends one line (role kRoleUser or kRoleModel) when its trimmed text is not empty, and saves the
// history. After a line of the voice, a context note that waited for it goes to the model, or,
// with no connection to take it, becomes a "user" line instead.
void record_conversation_line(const RecordParts& parts, const VoiceContext& context, std::string_view role,
                              std::string_view text);

// Records what the program itself sends the model in the user's role: a realtime text (without the
// "say this aloud" prefix of a news text sent once more) and every text part of a client message's
// "/clientContent/turns"; activity and audio record nothing.
void note_sent_client_text(const RecordParts& parts, const VoiceContext& context, const VoiceOutbound& message);

// The prefix of a news text sent to the model once more after a reply without sound.
inline constexpr std::string_view kSpeakAloudPrefix = "(Lumo: say this aloud — speak your reply.) ";

}  // namespace lumo::voice::live
