/*
 * Turns the growing buffer of the user's speech into records without writing the same words twice.
 * A byte mark in the shared heard state tells how much of the buffer is already recorded; a flush
 * in mid-turn moves the mark but leaves the buffer whole, and the end of the turn takes the rest.
 * Both go through the same take, which reads and moves the mark under one lock.
 */
#include "voice/live/HeardWords.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "platform/DroppedSpeech.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. In "é", stored as C3 A9,
// index 1 is inside the character and index 0 is not.
bool inside_character(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

void RecordsUserWords::record_conversation_line(const VoiceContext& context, std::string_view role,
                                                std::string_view text) {
  // The member of the same name hides the free function, so the call has to name the namespace.
  live::record_conversation_line(m_records, context, role, text);
}

void RecordsUserWords::send_check_note(std::string_view sid, std::string_view kind, std::string_view text) {
  m_records.send_check.send_check_note(sid, kind, text);
}

std::string take_heard_tail(LockedCell<HeardState>& heard, std::string_view buffer) {
  std::lock_guard lock(heard.lock);
  const std::size_t taken = heard.value.taken;
  std::string_view tail = buffer;
  // For "Open it. Then stop" with 8 bytes taken, the result is "Then stop". A mark past the end of
  // the buffer or in the middle of a character cannot belong to this text, so the whole buffer is
  // used.
  if (taken != 0 && taken <= buffer.size() && !inside_character(buffer, taken)) tail = buffer.substr(taken);
  heard.value.taken = buffer.size();
  // Zero means that nothing is due, which also returns voice_tick_ms to its full tick.
  heard.value.last_heard_ms = 0;
  return std::string(base::trim(tail));
}

void record_user_words(UserWordsRecords& parts, const VoiceContext& context, std::string words,
                       LiveEvents& events) {
  // Empty words leave no trace, so callers may pass on a take that found nothing new.
  if (words.empty()) return;
  parts.record_conversation_line(context, kRoleUser, words);
  events.push_back({LiveEvent::ChatLine{"user", words}});
  events.push_back({LiveEvent::Transcript{"user", words}});
  if (context.sid) {
    parts.send_check_note(*context.sid, "user", words);
    context.cells->user_spoke.store(true);
  }
  std::lock_guard notes(context.cells->voice_notes.lock);
  context.cells->voice_notes.value.push_back("User: " + words);
}

LiveEvents flush_heard_words(UserWordsRecords& parts, const VoiceContext& context, std::string& user_words,
                             std::uint64_t now_ms) {
  LiveEvents events;
  {
    std::lock_guard lock(context.cells->heard.lock);
    const std::uint64_t at = context.cells->heard.value.last_heard_ms;
    // Words due at 5000 are left alone at 4900 and recorded at 5000. The inner block ends first
    // because take_heard_tail needs the same lock.
    if (at == 0 || at > now_ms) return events;
  }
  // A take in between leaves nothing new for this one.
  record_user_words(parts, context, take_heard_tail(context.cells->heard, user_words), events);
  return events;
}

// The space is added only between two non-empty texts, so joining with a blank one gives the
// other, trimmed.
std::string join_spoken_text(std::string_view a, std::string_view b) {
  const std::string_view first = base::trim(a);
  const std::string_view second = base::trim(b);
  if (!first.empty() && !second.empty()) return std::string(first) + " " + std::string(second);
  return std::string(first.empty() ? second : first);
}

void report_speech_dropped(base::Logger& log, backend::AnalyticsQueue* analytics, const PendingRelay& relay,
                           std::uint64_t now_ms, std::string_view why) {
  log.line(fmt::format("[gemini] not saying a {} for {} ({}): {}", platform::dropped_speech_kind(relay.kind), relay.key, why,
                       base::truncate_ellipsis(relay.text, 60)));
  // The log line above is written even when there is no analytics queue.
  if (!analytics) return;
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["recovered"] = false;
  // The catalogue's name for news of the cross-chat voice; a "route" property would be dropped.
  props["router"] = relay.key == kRouterKey;
  props["why"] = why;
  // The stall is how long the news had been ready: 9000 against 6500 gives 2500. A ready time
  // still ahead gives 0, where the unsigned subtraction would wrap to a huge number.
  analytics->track_stall("voice", "speech_dropped", now_ms > relay.ready_at ? now_ms - relay.ready_at : 0, props);
}

}  // namespace lumo::voice::live
