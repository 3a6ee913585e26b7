/*
 * Closes one turn of the live model: it reports the reply, takes the collected text out of the
 * shared cells, and pushes the events that follow. After that it takes one of three ways: send
 * unspoken news again, finish a relay, or close an ordinary turn with a possible send check. Each
 * way ends by pushing "idle". The cells are shared, so texts are copied or taken under their locks
 * and the flags are atomics. Reporting has to come before the model text is taken, because it
 * reads that text.
 */
#include "voice/live/TurnCompletion.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "voice/live/ConversationRecords.h"
#include "voice/live/HeardWords.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/detail/EventList.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;
using detail::push_event;

void idle(LiveEvents& events) { push_event(events, LiveEvent::VoiceState{"idle"}); }

// Reports the reply to analytics; true when it came without sound and without a tool call.
bool report_reply(const LiveReadParts& parts, const VoiceContext& context, const std::string& reply_words,
                  bool relay, bool again, std::uint64_t turns_before) {
  VoiceCells& cells = *context.cells;
  auto props = reply_timing_props(cells.reply_timing, false, relay);
  // Without timing there is nothing to report, and the false result also rules out sending the
  // news again.
  if (!props) return false;
  const bool router = context.key == kRouterKey;
  const bool no_audio = audio_member_false(*props);
  (*props)["router"] = router;
  (*props)["retry"] = again;
  parts.analytics.track_event("voice_reply", *props);
  // A turn that called a tool may well be silent, so it does not count as an error.
  if (no_audio && !cells.reply_timing.tool_called.load()) {
    // Words may sit in either buffer, so both are looked at before the reply is called empty.
    bool said = !base::trim(reply_words).empty();
    if (!said) {
      std::lock_guard lock(cells.model_text.lock);
      said = !base::trim(cells.model_text.value).empty();
    }
    parts.analytics.track_error("voice", said ? "text_only_reply" : "empty_reply", false,
                                Json{{"relay", relay}, {"retry", again}, {"first_on_socket", turns_before == 0},
                                     {"router", router}});
  }
  // Says only whether sound was missing; the caller checks for a tool call itself.
  return no_audio;
}

}  // namespace

void complete_voice_turn(const LiveReadParts& parts, const VoiceContext& context, std::string& user_words,
                         std::string& reply_words, LiveEvents& events) {
  VoiceCells& cells = *context.cells;
  const RecordParts& records = parts.records;
  // fetch_add gives the count before this turn, so the first turn on a socket reads 0 and is
  // reported as `first_on_socket`.
  const std::uint64_t turns_before = cells.reply_timing.turns_on_socket.fetch_add(1);
  // Only read here: the flag has to stay set if the news is sent again, and the relay branch below
  // clears it.
  const bool relay = cells.relaying.load();
  bool again = false;
  {
    std::lock_guard lock(cells.relay_text.lock);
    // True when this turn is the reply to news that was already sent a second time.
    again = cells.relay_text.value && cells.relay_text.value->sent_again;
  }
  const bool no_audio = report_reply(parts, context, reply_words, relay, again, turns_before);
  const bool tool = cells.reply_timing.tool_called.load();

  std::string taken;
  {
    std::lock_guard lock(cells.model_text.lock);
    taken = std::exchange(cells.model_text.value, std::string());
  }
  std::string full = join_spoken_text(taken, reply_words);
  push_event(events, LiveEvent::VoiceLine{"done", full});

  // News the voice answered without sound goes to the model once more, with the instruction to
  // speak it; the relay stays open for that second reply.
  if (no_audio && !tool && context.sid && relay) {
    std::optional<std::string> news;
    {
      std::lock_guard lock(cells.relay_text.lock);
      // The mark limits the news to one extra sending: a second silent reply finds it set, leaves
      // `news` empty and goes on to end the relay.
      if (cells.relay_text.value && !cells.relay_text.value->sent_again) {
        cells.relay_text.value->sent_again = true;
        news = cells.relay_text.value->text;
      }
    }
    if (news) {
      // The silent reply is dropped without a record, while the user's words are still recorded.
      reply_words.clear();
      std::string words = take_user_words(cells.heard, user_words);
      RecordsUserWords user(records);
      record_user_words(user, context, std::move(words), events);
      push_event(events, LiveEvent::SpeakAgain{std::string(kSpeakAloudPrefix) + *news});
      idle(events);
      // Returns before the relay's flag, text and chat are cleared, since the second reply still
      // needs them.
      return;
    }
  }
  if (relay) {
    std::lock_guard lock(cells.relay_text.lock);
    cells.relay_text.value.reset();
  }

  // Reads and clears the flag together, so the next turn counts as an ordinary one unless a new
  // relay starts.
  if (cells.relaying.exchange(false)) {
    std::string words = take_user_words(cells.heard, user_words);
    std::string reply(base::trim(reply_words));
    reply_words.clear();
    std::optional<ChatRef> chat;
    {
      std::lock_guard lock(cells.relay_chat.lock);
      chat = std::exchange(cells.relay_chat.value, std::nullopt);
    }
    if (context.sid) {
      RecordsUserWords user(records);
      // Leaves `words` empty, so the RelayDone event below does not carry words already recorded
      // here.
      record_user_words(user, context, std::exchange(words, std::string()), events);
      if (reply.empty()) return idle(events);
    } else if (reply.empty() && words.empty()) {
      return idle(events);
    }
    // The voice without a chat of its own has recorded nothing yet: the event hands over the
    // user's words with the relay's chat, even when the reply is empty.
    push_event(events, LiveEvent::RelayDone{std::move(chat), reply, std::move(words)});
    if (!context.sid && reply.empty()) return idle(events);
    // The note and the record read `reply`, so they come before the event that moves it away.
    if (context.sid) records.send_check.send_check_note(*context.sid, "news", reply);
    // Cleared here too, or a send made during the relay would make the next ordinary turn skip its
    // check.
    cells.send_called.exchange(false);
    record_conversation_line(records, context, kRoleModel, reply);
    push_event(events, LiveEvent::Transcript{"agent", std::move(reply)});
    return idle(events);
  }

  // An ordinary turn: unless a call sent work to an agent, the send check looks for a send the
  // voice claimed but never made.
  std::string user(base::trim(user_words));
  record_user_turn_end(records, context, user_words, reply_words, events);
  // Both flags are cleared before the early return, so neither carries over into the next turn.
  const bool spoke = cells.user_spoke.exchange(false);
  const bool sent = cells.send_called.exchange(false);
  if (sent || (!spoke && user.empty()) || base::trim(full).empty()) return idle(events);
  // Reached only when the user spoke but no words were left in the buffer; the latest user line in
  // the voice notes stands in, or an empty string if there is none.
  if (user.empty()) {
    std::lock_guard lock(cells.voice_notes.lock);
    user = last_user_lines(cells.voice_notes.value).next().value_or("");
  }
  push_event(events, LiveEvent::SendCheck{std::move(user), std::move(full)});
  idle(events);
}

}  // namespace lumo::voice::live
