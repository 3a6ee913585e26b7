// The user's transcribed words on their way into a voice's records: the part of the turn's text
// not yet taken, recorded as a conversation line, chat and transcript events, the send check's
// note and the talk's "User: " note; and the joining of spoken pieces, and the report of news
// that will not be spoken.
#pragma once

#include "base/Log.h"
#include "voice/live/ConversationRecords.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/LiveEvent.h"
#include "voice/live/VoiceContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::voice::live {

// What recording the user's words calls: the conversation records' line writer and the send
// check's note of what was said in a chat.
class UserWordsRecords : public SendCheckNotes {
 public:
  virtual void record_conversation_line(const VoiceContext& context, std::string_view role,
                                        std::string_view text) = 0;
};

// The records' own: their line writer and their send check. The records must outlive this.
class RecordsUserWords final : public UserWordsRecords {
 public:
  explicit RecordsUserWords(const RecordParts& records) : m_records(records) {}
  void record_conversation_line(const VoiceContext& context, std::string_view role, std::string_view text) override;
  void send_check_note(std::string_view sid, std::string_view kind, std::string_view text) override;

 private:
  const RecordParts& m_records;
};

// Under `heard`'s lock: the trimmed part of `buffer` after its taken mark (the whole buffer when
// the mark is 0, beyond the end or inside a character); the mark moves to the buffer's end and
// the words time to 0. The buffer is not changed.
std::string take_heard_tail(LockedCell<HeardState>& heard, std::string_view buffer);

// Records the user's words (nothing when empty): the "user" line, a ChatLine then a Transcript
// event, for a chat's voice the send check's "user" note and user_spoke, then "User: <words>" in
// the talk's notes.
void record_user_words(UserWordsRecords& parts, const VoiceContext& context, std::string words,
                       LiveEvents& events);

// The words heard so far of a turn still open, once their time has come (the words time is set
// and not after `now_ms`): taken and recorded; the events of that, or none.
LiveEvents flush_heard_words(UserWordsRecords& parts, const VoiceContext& context, std::string& user_words,
                             std::uint64_t now_ms);

// Both pieces trimmed and joined with one space; the one that is not empty alone; else empty.
std::string join_spoken_text(std::string_view a, std::string_view b);

// A relay that will not be spoken ("voice_off": the voice was turned off; "chat_gone": its chat
// went away): one log line, and a "speech_dropped" stall with how long it waited.
void report_speech_dropped(base::Logger& log, backend::AnalyticsQueue* analytics, const PendingRelay& relay,
                           std::uint64_t now_ms, std::string_view why);

}  // namespace lumo::voice::live
