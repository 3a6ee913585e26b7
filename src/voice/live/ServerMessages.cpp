/*
 * Turns one frame of the live connection into an ordered list of events and updates the voice's
 * shared cells on the way. After the size check and the JSON reading, a frame takes one main path:
 * backend message, go-away, tool calls or content. The two text buffers belong to the caller and
 * outlive the frame, so transcription pieces gather there until a tool call, a finished reply, a
 * cut-off relay or the turn's end deals with them. Shared cells are atomics or are reached under
 * their own lock.
 */
#include "voice/live/ServerMessages.h"

#include "backend/AnalyticsQueue.h"
#include "base/Base64.h"
#include "base/Text.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/HeardWords.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/ToolMessages.h"
#include "voice/live/TurnCompletion.h"
#include "voice/live/VoiceHistory.h"
#include "voice/live/detail/EventList.h"
#include "voice/live/detail/ServerFrame.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;
using detail::push_event;

constexpr std::uint64_t kDefaultGoAwayMs = 5000;
constexpr std::string_view kCallWithoutId = "Not done: the call came without an id. Call the tool again.";
// Reply audio that comes this soon after the speaker ran dry is late: the speaker had a gap.
constexpr std::uint64_t kLateAudioMs = 400;

// A text from the model for a log line: on one line and short.
std::string for_log(std::string_view text) { return base::one_line_cut_plus(text, 80); }

// The lock is held across both the read and the write, so text another thread puts in the cell
// can't be lost between them.
void join_into(LockedCell<std::string>& cell, std::string_view text) {
  std::lock_guard lock(cell.lock);
  cell.value = join_spoken_text(cell.value, text);
}

// Works through the frame's calls in order and moves the name, arguments and id of a new call into
// its event, so `frame.calls` is not to be read again afterwards.
void read_tool_calls(const LiveReadParts& parts, const VoiceContext& context, detail::ServerFrame& frame,
                     std::string& user_words, std::string& reply_words, LiveEvents& events) {
  VoiceCells& cells = *context.cells;
  // The model stopped speaking to call tools: the user's turn and the reply so far are closed.
  const std::string_view said = base::trim(reply_words);
  // `said` is a view into `reply_words`, so it is joined before the buffer itself is handed to
  // record_user_turn_end.
  if (!said.empty()) join_into(cells.model_text, said);
  record_user_turn_end(parts.records, context, user_words, reply_words, events);
  cells.reply_timing.tool_called.store(true);
  // Read once, so that all calls of this frame are recorded under the same socket generation.
  const std::uint64_t generation = cells.socket_generation.load();
  for (detail::FunctionCall& call : frame.calls) {
    // A call without an id (or whose id is no text) could never be matched by its answer: it is
    // refused at once, each time it comes, and never waits among the calls still running.
    if (call.id.empty()) {
      parts.log.line(fmt::format("[gemini] tool {} called without an id — refused", for_log(call.name)));
      push_event(events, LiveEvent::ToolAnswerAgain{
                             records::JsonValue(tool_error_answer(std::string(kCallWithoutId))),
                             std::move(call.name), std::string()});
      continue;
    }
    // The arguments are examined while they are still whole, as a new call's are moved away below.
    // A call without an id doesn't get this far and isn't counted.
    if (tool_call_is_send(call.name, call.args)) {
      cells.send_called.exchange(true);
      cells.send_calls.fetch_add(1);
    }
    // Held from the search to the insertion, so the same id can't be added by someone else in
    // between.
    std::lock_guard lock(cells.tool_calls.lock);
    auto& records = cells.tool_calls.value;
    auto known = std::find_if(records.begin(), records.end(),
                              [&](const ToolCallRecord& record) { return record.id == call.id; });
    // A repeated id gives no ToolCall event, so the tool isn't started a second time. A stored
    // answer is copied into the event and stays in the record for further repeats.
    if (known != records.end()) {
      if (known->answer) {
        parts.log.line(fmt::format("[gemini] tool {} ({}) asked again — re-sending the stored answer",
                                   for_log(call.name), for_log(call.id)));
        push_event(events, LiveEvent::ToolAnswerAgain{*known->answer, call.name, call.id});
      } else {
        parts.log.line(fmt::format("[gemini] tool {} ({}) asked again while still running — ignored",
                                   for_log(call.name), for_log(call.id)));
      }
      continue;
    }
    // A record without an answer is one whose tool is still running. The id is copied here, since
    // the event below takes the original.
    records.push_back(ToolCallRecord{call.id, generation, std::nullopt});
    // Records are added one at a time, so dropping one from the front keeps the cap. An id
    // forgotten this way counts as new if it comes again.
    if (records.size() > kMaxToolCallRecords) records.pop_front();
    // The start-time table is taken while the call list is held, always in that order.
    parts.tool_call_started.note_call(call.id, parts.records.clock.now_unix_ms());
    push_event(events, LiveEvent::ToolCall{records::JsonValue(std::move(call.args)), std::move(call.name),
                                           std::move(call.id)});
  }
}

// Takes 16-bit PCM, two bytes a sample. The queue stays locked throughout, so its size can't
// change between the cap's arithmetic and the push.
void queue_reply_audio(const LiveReadParts& parts, const VoiceContext& context, std::string_view pcm,
                       std::uint64_t now) {
  audio::ReplyAudio& replies = context.link().reply_queue;
  audio::PlaybackStats& playback = parts.playback;
  std::lock_guard lock(replies.lock);
  if (parts.speaker_failed.load()) return;
  audio::SampleQueue& queue = replies.samples;
  const std::size_t old = queue.size();
  std::size_t samples = pcm.size() / 2;
  std::size_t excess = 0;
  // The oldest samples beyond the cap go before the new ones arrive, so the ring never grows past
  // what it keeps; a chunk longer than the cap keeps only its own last samples.
  if (old + samples > kMaxQueuedReplySamples) {
    // With 7,199,000 samples queued and 2,400 arriving, the excess is 1,400: that many old samples
    // go and the queue ends exactly at the cap. With 1,000 queued and 7,200,500 arriving it is
    // 1,500: 1,000 leave the queue and 500 the front of the chunk.
    excess = old + samples - kMaxQueuedReplySamples;
    queue.drop_front(std::min(excess, old));
    if (samples > kMaxQueuedReplySamples) {
      pcm.remove_prefix(2 * (samples - kMaxQueuedReplySamples));
      samples = kMaxQueuedReplySamples;
    }
    // Logged when the queue reaches the cap, not for each chunk after that: a queue that is still
    // full has `old` equal to the cap.
    if (old < kMaxQueuedReplySamples) {
      parts.log.line(fmt::format(
          "[voice-play] reply audio queued past the {} min safety limit: the oldest is dropped (nothing is playing it?)",
          5));
    }
  }
  queue.push_pcm16(pcm);
  const std::uint64_t dry = playback.audio_ended_at.load();
  // A chunk is late only if it found the queue empty and a dry time is set (0 means none). With
  // the speaker dry at 10,000, a chunk at 10,400 counts and one at 10,401 doesn't. A clock that
  // stepped back gives a gap of 0 instead of wrapping round to a huge unsigned number.
  if (old == 0 && dry != 0 && (now > dry ? now - dry : 0) <= kLateAudioMs) playback.late_chunks.fetch_add(1);
  if (excess != 0) playback.dropped.fetch_add(excess);
}

// Each part is decoded into the same `scratch`, so it has to be queued before the next one is
// decoded.
void read_reply_audio(const LiveReadParts& parts, const VoiceContext& context, const detail::ServerFrame& frame,
                      std::string& scratch, LiveEvents& events) {
  VoiceCells& cells = *context.cells;
  const std::uint64_t now = parts.records.clock.now_unix_ms();
  bool seen = false;
  std::uint64_t frame_bytes = 0;
  for (std::string_view data : frame.content.audio) {
    if (!base::base64_decode_into(data, scratch)) continue;  // not base64: skipped, the rest still read
    // Counted before queueing, so the usage includes samples that the queue then drops or doesn't
    // take.
    cells.usage.reply_samples.fetch_add(scratch.size() / 2);
    queue_reply_audio(parts, context, scratch, now);
    frame_bytes += scratch.size();
    seen = true;
  }
  // A frame without a single decodable part changes no timing and doesn't announce that the voice
  // is speaking.
  if (!seen) return;
  ReplyTiming& timing = cells.reply_timing;
  if (timing.start_ms.load() != 0) {
    std::uint64_t none = 0;
    // The exchange succeeds only while the field is still 0, so the first chunk's time stays and
    // later chunks move just the last time.
    timing.first_audio_ms.compare_exchange_strong(none, now);
    timing.last_audio_ms.store(now);
    timing.audio_bytes.fetch_add(frame_bytes);
  }
  push_event(events, LiveEvent::VoiceState{"speaking"});
}

void read_interruption(const LiveReadParts& parts, const VoiceContext& context, std::string& reply_words) {
  VoiceCells& cells = *context.cells;
  // The measurement is taken first because it needs the relaying flag, which is cleared further
  // down.
  if (auto props = reply_timing_props(cells.reply_timing, true, cells.relaying.load())) {
    (*props)["router"] = context.key == kRouterKey;
    parts.analytics.track_event("voice_reply", *props);
  }
  {
    audio::ReplyAudio& replies = context.link().reply_queue;
    std::lock_guard lock(replies.lock);
    replies.samples.clear();
  }
  parts.playback.cut.store(1);
  // With the dry time at 0, the next reply's first chunk isn't counted as late after this
  // deliberate silence.
  parts.playback.audio_ended_at.store(0);
  if (!context.sid) return;
  // The exchange reads and clears the flag in one step, so a relay is abandoned once. For an
  // ordinary reply the function ends here and `reply_words` keeps what was said before the cut.
  if (!cells.relaying.exchange(false)) return;
  // A news relay was cut off: it is abandoned.
  {
    std::lock_guard lock(cells.relay_chat.lock);
    cells.relay_chat.value.reset();
  }
  {
    std::lock_guard lock(cells.relay_text.lock);
    cells.relay_text.value.reset();
  }
  // The words of the abandoned relay must not run into the next reply's text.
  reply_words.clear();
}

// One frame may carry several of these members, and their order here matters. The transcriptions
// come first, so that a reply or turn ending in the same frame includes them; audio comes before
// the interruption, which then clears it too; the turn's end comes last.
void read_server_content(const LiveReadParts& parts, const VoiceContext& context, detail::ServerFrame& frame,
                         std::string& user_words, std::string& reply_words, LiveEvents& events) {
  VoiceCells& cells = *context.cells;
  const detail::ServerContent& content = frame.content;
  if (content.input_text) {
    user_words.append(*content.input_text);
    if (context.sid) {
      std::lock_guard lock(cells.heard.lock);
      cells.heard.value.last_heard_ms = parts.records.clock.now_unix_ms();
    }
    push_event(events, LiveEvent::VoiceState{"listening"});
    {
      // The user is talking: what the voice said earlier in the turn is dropped.
      std::lock_guard lock(cells.model_text.lock);
      cells.model_text.value.clear();
    }
    // The event carries all the user's words of the turn so far, not just the new piece.
    push_event(events, LiveEvent::VoiceLine{"you", std::string(base::trim(user_words))});
  }
  if (content.output_text) reply_words.append(*content.output_text);
  if (content.generation_complete) {
    std::string line;
    {
      // The line joins what was said before a tool call, kept in the cell, with the words since.
      // The block releases the lock before join_into takes the same one below.
      std::lock_guard lock(cells.model_text.lock);
      line = join_spoken_text(cells.model_text.value, reply_words);
    }
    if (!line.empty()) push_event(events, LiveEvent::VoiceLine{"lumo", std::move(line)});
    // During a relay the cell and the user's turn are left alone here, and the words stay in the
    // buffer.
    if (context.sid && !cells.relaying.load()) {
      const std::string_view said = base::trim(reply_words);
      if (!said.empty()) join_into(cells.model_text, said);
      record_user_turn_end(parts.records, context, user_words, reply_words, events);
    }
  }
  if (content.has_parts) read_reply_audio(parts, context, frame, frame.scratch, events);
  if (content.interrupted) read_interruption(parts, context, reply_words);
  if (content.turn_complete) {
    complete_voice_turn(parts, context, user_words, reply_words, events);
    // The turn's lines go to the disk now, not a few seconds later.
    sync_voice_history(context, SyncWait::No);
  }
}

}  // namespace

bool tool_call_is_send(std::string_view name, const Json& args) {
  if (name == "send_claude" || name == "chain" || name == "start_from" || name == "new_workspace") return true;
  if (name != "switch_harness" || !args.is_object()) return false;
  auto task = args.find("task");
  // The type is tested before get_ref, which throws when the value is not a string.
  return task != args.end() && task->is_string() && !base::is_blank(task->get_ref<const std::string&>());
}

// For example, "1.5s" gives 1500, "+2s" gives 2000, "-3s" gives 0, and "10" without its unit gives
// 5000.
std::uint64_t go_away_time_left_ms(std::optional<std::string_view> time_left) {
  if (!time_left) return kDefaultGoAwayMs;
  const std::string_view text = base::trim(*time_left);
  if (text.empty() || text.back() != 's') return kDefaultGoAwayMs;
  // The whole text before the "s" is the number (an explicit "+" allowed), in any locale.
  std::string_view number = text.substr(0, text.size() - 1);
  // from_chars doesn't accept a leading plus, so it is taken off by hand.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return kDefaultGoAwayMs;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Checked before the error code: for a number out of range from_chars still moves `end` past it,
  // while text that is no number leaves `end` at the start and gets the default.
  if (end != number.data() + number.size()) return kDefaultGoAwayMs;
  if (error == std::errc::result_out_of_range) {
    // Beyond a double's range: a huge wait saturates; a tiny or negative one is none.
    const bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
    return number.front() == '-' || tiny ? 0 : std::numeric_limits<std::uint64_t>::max();
  }
  if (error != std::errc()) return kDefaultGoAwayMs;
  // from_chars reads "nan" as a number. It would pass through the comparisons below and leave the
  // cast undefined.
  if (std::isnan(value)) return 0;
  const double ms = std::max(value, 0.0) * 1000.0;
  // As a double this constant is 2^64, the first value too large for the result type, so the cast
  // below only sees numbers that fit. An infinite value saturates here as well.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

LiveEvents parse_live_server_message(const LiveReadParts& parts, const VoiceContext& context, std::string_view frame,
                                     std::string& user_words, std::string& reply_words) {
  LiveEvents events;
  if (frame.size() > kMaxLiveFrame) {
    parts.log.line(fmt::format("[gemini] skipped a server message of {} bytes: the limit is {} bytes", frame.size(),
                               kMaxLiveFrame));
    return events;
  }
  auto read = detail::read_server_frame(frame);
  if (!read) {
    parts.log.line(fmt::format("[gemini] skipped a server message that is not a JSON object: {}", read.error().message()));
    return events;
  }
  detail::ServerFrame& message = *read;
  if (message.lumo) {
    push_event(events, LiveEvent::Backend{records::JsonValue(std::move(*message.lumo))});
    return events;
  }
  // Stored before the go-away is looked at, so a frame that brings both still leaves the new
  // handle behind.
  if (message.new_handle) {
    std::lock_guard lock(context.link().resume_handle.lock);
    context.link().resume_handle.value = std::string(*message.new_handle);
  }
  if (message.go_away) {
    push_event(events, LiveEvent::GoAway{go_away_time_left_ms(message.time_left)});
    return events;
  }
  // Worked out ahead of the content, because the usage event goes out before the content's events
  // and has to say whether the turn is complete.
  const bool turn_complete = message.has_content && message.content.turn_complete;
  if (turn_complete) context.cells->usage.turns.fetch_add(1);
  if (message.usage) push_event(events, LiveEvent::UsageReport{turn_complete, records::JsonValue(std::move(*message.usage))});
  if (message.tool_call) {
    read_tool_calls(parts, context, message, user_words, reply_words, events);
    return events;
  }
  if (message.has_content) {
    read_server_content(parts, context, message, user_words, reply_words, events);
    return events;
  }
  if (!message.known_kind) {
    parts.log.line(fmt::format("[gemini] skipped a server message of an unknown kind ({})",
                               message.first_key.empty() ? std::string("no members") : for_log(message.first_key)));
  }
  return events;
}

}  // namespace lumo::voice::live
