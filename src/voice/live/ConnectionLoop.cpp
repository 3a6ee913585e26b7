/*
 * Reads frames from an open live socket until something ends the connection, then reports that
 * ending as a failure or a ConnectionEnd. Each pass first records heard words that have come due,
 * then waits at most one tick for a frame. A text or binary frame goes through the message parser
 * and its events to the session handler; a pass without a frame does the timer checks. The two
 * word buffers last as long as the connection and are shared by the parser, the flush and the
 * quiet test, and a chat voice records what is left in them at the end.
 */
#include "voice/live/ConnectionLoop.h"

#include "base/Clock.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "voice/live/ConnectionUpkeep.h"
#include "voice/live/VoiceHistory.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

constexpr std::uint64_t kTickMs = 500;
// Used here only as the stall length that is reported. The wait itself ends at the time held in
// run.reply_deadline, so a change here does not move it.
constexpr std::uint64_t kReplyWaitMs = 30000;
constexpr std::uint64_t kParkAfterMs = 60000;
constexpr std::uint64_t kQuietMs = 5000;
constexpr std::uint64_t kGoAwayMarginMs = 1500;

// Finds a JSON key in the raw bytes without parsing them. The quotes are part of the search: the
// same quoted word inside a spoken text arrives escaped, and the backslash before its closing
// quote prevents a match.
bool contains_quoted(std::string_view bytes, std::string_view quoted) {
  return bytes.find(quoted) != std::string_view::npos;
}

}  // namespace

// last_heard_ms holds the time at which the words fall due, with 0 for none. At now 10000, a due
// time of 10300 gives 300, 12000 gives 500, and 10000 or earlier gives 1, so that the next pass
// flushes almost at once.
std::uint64_t voice_tick_ms(const VoiceContext& context, std::uint64_t now_ms) {
  std::uint64_t heard;
  {
    std::lock_guard lock(context.cells->heard.lock);
    heard = context.cells->heard.value.last_heard_ms;
  }
  if (heard == 0) return kTickMs;
  if (now_ms < heard) return std::min(heard - now_ms, kTickMs);
  return 1;
}

ConnectionOutcome run_connection_loop(const ConnectionParts& parts, ConnectionInputs& inputs, ConnectionRun& run) {
  SessionMessages& messages = parts.neighbours.messages;
  ConversationMemory& memory = parts.neighbours.memory;
  const VoiceContext& context = inputs.context;
  VoiceCells& cells = *context.cells;
  const bool router = context.key == kRouterKey;
  std::string user_words;
  std::string reply_words;
  std::optional<ConnectionFailure> error;
  ConnectionEnd result;
  std::uint64_t setup_complete_ms = 0;
  std::optional<std::uint64_t> goaway_deadline;
  std::uint32_t completed_turns = 0;

  while (true) {
    if (inputs.stop && inputs.stop->load()) break;
    std::uint64_t now = parts.clock.now_unix_ms();
    // The flush records due words but leaves them in user_words, so the quiet test below still
    // sees an open turn until the buffer is emptied.
    messages.handle_live_session_event(context, memory.flush_heard_words(context, user_words, now));
    // A goAway is followed at the first quiet moment, or at the margin before its deadline even in
    // mid-turn: with a deadline of 110000 the loop leaves at the first pass from 108500 on.
    if (goaway_deadline) {
      bool quiet = voice_is_quiet(context, user_words, reply_words, run.reply_deadline->load());
      if (quiet || now + kGoAwayMarginMs >= *goaway_deadline) break;
    }
    std::uint64_t tick = voice_tick_ms(context, now);
    std::optional<LiveFrame> frame = run.socket.next_frame(parts.clock.mono_now() + std::chrono::milliseconds(tick));
    // The wait may have used up the whole tick, so the timer checks need a fresh time.
    now = parts.clock.now_unix_ms();
    if (!frame) {
      std::uint64_t deadline = run.reply_deadline->load();
      // A deadline of 0 means that no reply is awaited. With the watchdog off, a deadline that is
      // set still counts as pending work and keeps the connection from parking.
      if (run.watchdog && deadline != 0 && deadline <= now) {
        parts.analytics.track_stall("voice", "reply", kReplyWaitMs, {{"recovered", true}, {"router", router}});
        error = connection_failure(ConnectionFailureKind::NoReply, "no reply in 30 s — reconnecting");
        break;
      }
      if (base::ms_since(now, cells.last_activity_ms.load()) >= kParkAfterMs &&
          !voice_has_pending_work(parts.neighbours.pending, context, run.reply_deadline->load())) {
        result = {ConnectionEnd::Kind::Park, std::nullopt};
        break;
      }
      // A refresh needs at least one completed turn and 5 s without activity or speech. The
      // settings come last in the condition, so they are read only once everything else holds.
      if (context.is_chat_voice() && completed_turns > 0) {
        bool pending = voice_has_pending_work(parts.neighbours.pending, context, run.reply_deadline->load());
        if (base::ms_since(now, cells.last_activity_ms.load()) >= kQuietMs &&
            base::ms_since(now, cells.last_speech_ms ? cells.last_speech_ms->load() : 0) >= kQuietMs &&
            !pending && platform::read_settings(parts.data).speech_optimizer) {
          result = {ConnectionEnd::Kind::Refresh, std::nullopt};
          break;
        }
      }
      continue;
    }
    switch (frame->kind) {
      case LiveFrame::Kind::Text:
      case LiveFrame::Kind::Binary: {
        const std::string& bytes = frame->bytes;
        // Cleared before the frame is handled, so that a deadline set during the handling stays in
        // force.
        run.reply_deadline->store(0);
        if (contains_quoted(bytes, "\"serverContent\"") || contains_quoted(bytes, "\"toolCall\""))
          cells.last_activity_ms.store(now);
        // Only the first setupComplete is reported; the time stored here also marks the start of
        // connected_ms.
        if (setup_complete_ms == 0 && contains_quoted(bytes, "\"setupComplete\"")) {
          setup_complete_ms = now;
          nlohmann::ordered_json properties;
          properties["connect_ms"] = base::ms_since(setup_complete_ms, run.start_ms);
          properties["why"] = run.why;
          properties["router"] = router;
          properties["seed_kb"] = inputs.report.seed_bytes / 1024;
          properties["images"] = inputs.report.seed_images;
          properties["lite"] = inputs.report.seed_level;
          properties["beta"] = context.is_chat_voice();
          parts.analytics.track_event("voice_connect", properties);
          messages.report_voice_offline_time();
        }
        LiveEvents events = messages.parse_live_server_message(context, bytes, user_words, reply_words);
        auto [goaway, left_ms] = messages.handle_live_session_event(context, std::move(events));
        // The first goAway fixes the deadline, and later ones do not move it.
        if (goaway && !goaway_deadline) goaway_deadline = now + left_ms;
        if (contains_quoted(bytes, "\"turnComplete\"")) ++completed_turns;
        continue;
      }
      case LiveFrame::Kind::Ping:
      case LiveFrame::Kind::Pong:
        // Ping and pong end the wait for a reply but leave last_activity_ms alone, so a connection
        // that carries nothing else can still park.
        run.reply_deadline->store(0);
        continue;
      case LiveFrame::Kind::Close: {
        CloseOutcome outcome = classify_close_frame(frame->code, frame->reason);
        if (outcome.kind == CloseOutcome::Kind::Error) error = std::move(outcome.failure);
        if (outcome.kind == CloseOutcome::Kind::Refusal)
          result = {ConnectionEnd::Kind::Stopped, VoiceRefusal{VoiceRefusal::Kind::SetupRefused, std::move(outcome.text)}};
        break;
      }
      case LiveFrame::Kind::Failed:
        error = connection_failure(ConnectionFailureKind::Read, "read: " + frame->bytes);
        break;
      case LiveFrame::Kind::Ended:
        break;
    }
    // A break inside the switch leaves only the switch; this one ends the loop after Close, Failed
    // or Ended. The other cases use continue to reach the next pass.
    break;
  }

  std::uint64_t now = parts.clock.now_unix_ms();
  // Without a completed set-up the report keeps the value it came with.
  if (setup_complete_ms != 0) inputs.report.connected_ms = base::ms_since(now, setup_complete_ms);
  if (context.is_chat_voice()) {
    LiveEvents events;
    // While relaying, the voice's unfinished reply is dropped instead of recorded; the user's
    // words are still kept.
    if (cells.relaying.load()) reply_words.clear();
    memory.record_user_turn_end(context, user_words, reply_words, events);
    messages.handle_live_session_event(context, std::move(events));
    // The connection is over: its history is on the disk before a voice that starts next reads it.
    sync_voice_history(context, SyncWait::Yes);
  }
  // Checked only after the records are written, so a failed connection keeps its last words too.
  if (error) return std::unexpected(std::move(*error));
  return result;
}

}  // namespace lumo::voice::live
