/*
 * Chooses what a new connection is sent from the backlog and tells whether a voice is busy. Both
 * busy tests share one scan for unanswered tool calls, which looks only at the current socket
 * generation, so a call left from an earlier socket holds nothing up.
 */
#include "voice/live/ConnectionUpkeep.h"

#include "base/Text.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/live/VoiceConnection.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

std::uint64_t replay_voice_backlog(std::vector<VoiceOutbound> messages, OutboundQueue& queue,
                                   std::uint64_t& audio_total) {
  std::uint64_t dropped = 0;
  for (VoiceOutbound& message : messages) {
    if (message.kind == VoiceOutbound::Kind::Audio) {
      std::uint64_t samples = message.audio_samples();
      // A piece that does not fit is skipped, not cut, and a smaller one after it may still go: at
      // a total of 239000, 1600 samples are dropped but 800 pass. The total belongs to the caller
      // and carries on from its earlier value.
      if (audio_total + samples > kReplayAudioBudget) {
        dropped += samples;
        continue;
      }
      audio_total += samples;
    }
    // A closed queue drops the message; the rest are tried in turn.
    (void)queue.try_send(std::move(message));
  }
  // Whole seconds at 16000 samples each, rounded down: 24000 dropped samples give 1.
  return dropped / 16000;
}

// Whether the current socket has a tool call still without its answer.
static bool unanswered_call_on_socket(const VoiceContext& context) {
  std::uint64_t socket = context.cells->socket_generation.load();
  std::lock_guard lock(context.cells->tool_calls.lock);
  for (const ToolCallRecord& call : context.cells->tool_calls.value)
    if (call.socket_generation == socket && !call.answer) return true;
  return false;
}

bool voice_is_quiet(const VoiceContext& context, std::string_view user_words, std::string_view reply_words,
                    std::uint64_t reply_deadline) {
  return user_words.empty() && reply_words.empty() && reply_deadline == 0 && !unanswered_call_on_socket(context);
}

bool voice_has_pending_work(PendingWork& pending, const VoiceContext& context, std::uint64_t reply_deadline) {
  {
    // The inner block frees this lock before the tool call scan takes its own, so the two are
    // never held together here.
    std::lock_guard lock(context.link().reply_queue.lock);
    if (!context.link().reply_queue.samples.empty()) return true;
  }
  if (unanswered_call_on_socket(context)) return true;
  if (reply_deadline != 0) return true;
  if (pending.relay_pending_for(context.key)) return true;
  return pending.ask_or_review_pending();
}

void report_voice_conn(ConnectionReports& reports, nlohmann::ordered_json record) {
  // Setting a field by name throws on a JSON array or string, so a record that is not an object is
  // passed on unchanged.
  if (record.is_object()) record["gate_events_closed"] = reports.gate_events_closed();
  reports.voice_diag_event("conn", record);
}

}  // namespace lumo::voice::live
