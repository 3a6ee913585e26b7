/*
 * Writes finished speech and program texts into the voice's lasting records. At the end of a turn
 * the user's words go first and the reply second, each to the conversation lines, the events and
 * the notes. Every conversation line passes through one routine, which also saves the history and,
 * after a line of the voice, releases a waiting context note. The callers' buffers are emptied on
 * the way, so what is needed from them is counted or copied first.
 */
#include "voice/live/ConversationRecords.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/live/HeardWords.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceHistory.h"
#include "voice/live/detail/EventList.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;
using detail::push_event;

}  // namespace

// Each piece has its other characters turned into spaces and counts if anything is left. "Well ,
// it's 2 ..." gives 3: the comma and the dots become blank, while "it's" stays one piece.
std::uint64_t count_spoken_words(std::string_view text) {
  std::uint64_t count = 0;
  const std::string words = base::collapse_white_space(text);
  for (std::string_view piece : base::split(words, ' ')) {
    if (piece.empty()) continue;
    // A piece counts when one of its characters is a letter or a number.
    if (!base::is_blank(base::replace_non_alphanumeric(piece, ' '))) ++count;
  }
  return count;
}

// take_heard_tail takes and frees heard.lock itself, so the lock here must come after it; a plain
// mutex held across that call would block on itself. The reset puts the taken mark back to 0 to
// match the emptied buffer, so the next turn is read from its first byte.
std::string take_user_words(LockedCell<HeardState>& heard, std::string& user_words) {
  std::string words = take_heard_tail(heard, user_words);
  user_words.clear();
  std::lock_guard lock(heard.lock);
  heard.value = HeardState{};
  return words;
}

void record_user_turn_end(const RecordParts& parts, const VoiceContext& context, std::string& user_words,
                          std::string& reply_words, LiveEvents& events) {
  VoiceCells& cells = *context.cells;
  // Counted before the buffer is taken, and over the whole turn: words that a flush has already
  // recorded are included, although they are not recorded again below.
  const std::uint64_t n = count_spoken_words(user_words);
  if (n > 0) voice_diag_event(parts.diag, "user_words", Json{{"words", n}});
  add_barge_words(parts.diag, n, parts.clock.now_unix_ms());

  std::string words = take_user_words(cells.heard, user_words);
  // trim gives a view into reply_words, so the reply is copied before the buffer is cleared.
  std::string reply(base::trim(reply_words));
  reply_words.clear();
  RecordsUserWords records(parts);
  record_user_words(records, context, std::move(words), events);
  if (reply.empty()) return;
  record_conversation_line(parts, context, kRoleModel, reply);
  push_event(events, LiveEvent::ChatLine{"agent", reply});
  push_event(events, LiveEvent::Transcript{"agent", reply});
  if (context.sid) parts.send_check.send_check_note(*context.sid, "lumo", reply);
  std::lock_guard lock(cells.voice_notes.lock);
  cells.voice_notes.value.push_back("Lumo: " + reply);
}

void record_conversation_line(const RecordParts& parts, const VoiceContext& context, std::string_view role,
                              std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return;
  VoiceCells& cells = *context.cells;
  {
    std::lock_guard lock(cells.conversation_lines.lock);
    // Any role other than kRoleModel is stored as kRoleUser.
    cells.conversation_lines.value.push_back(ConversationLine{role == kRoleModel ? kRoleModel : kRoleUser,
                                                              std::string(trimmed)});
  }
  save_voice_history(context, parts.data);
  if (role != kRoleModel) return;
  std::optional<std::string> waiting;
  {
    std::lock_guard lock(cells.pending_context.lock);
    // The note leaves the cell before it is sent or recorded, so it is handled once. When it is
    // recorded through a further call of this function, the user role makes that call return
    // before it gets here, so the nesting goes one level deep.
    waiting = std::exchange(cells.pending_context.value, std::nullopt);
  }
  if (!waiting) return;
  bool connected = false;
  {
    std::lock_guard lock(cells.link.outbound.lock);
    connected = cells.link.outbound.value.has_value();
  }
  if (connected) {
    post_voice_message(cells.link, VoiceOutbound::json(base::compact_json(project_context_message(*waiting))));
  } else {
    // With no connection to take it, the note is kept as a line of the talk for the next one.
    record_conversation_line(parts, context, kRoleUser, *waiting);
  }
}

void note_sent_client_text(const RecordParts& parts, const VoiceContext& context, const VoiceOutbound& message) {
  switch (message.kind) {
    case VoiceOutbound::Kind::Text: {
      std::string_view text = message.payload;
      // With the prefix removed, the history holds only the news itself and not the instruction to
      // say it aloud.
      if (text.starts_with(kSpeakAloudPrefix)) text.remove_prefix(kSpeakAloudPrefix.size());
      record_conversation_line(parts, context, kRoleUser, text);
      return;
    }
    case VoiceOutbound::Kind::Json: {
      // The program's own message, written compactly by the program: its parse cannot fail short
      // of a fault, and a message that does not parse records nothing.
      auto value = base::parse_json(message.payload);
      if (!value) return;
      const Json* turns = base::find_member_at(*value, {"clientContent", "turns"});
      if (!turns || !turns->is_array()) return;
      // The turn's own role is not looked at: each text part becomes a user line, and a part
      // without text, such as an image, is passed over.
      for (const Json& turn : *turns) {
        const Json* parts_of_turn = base::find_member(turn, "parts");
        if (!parts_of_turn || !parts_of_turn->is_array()) continue;
        for (const Json& part : *parts_of_turn) {
          if (const std::string* text = base::string_member(part, "text"))
            record_conversation_line(parts, context, kRoleUser, *text);
        }
      }
      return;
    }
    case VoiceOutbound::Kind::ActivityStart:
    case VoiceOutbound::Kind::Audio:
    case VoiceOutbound::Kind::ActivityEnd:
      return;
  }
}

}  // namespace lumo::voice::live
