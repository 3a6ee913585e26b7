// Reading the live model's server messages, one WebSocket frame at a time: what each frame means
// as an ordered list of events for the event handling, and the voice's running state kept up to
// date on the way (the turn's two text buffers, the reply audio for the speaker, the remembered
// tool calls, the reply measurement, the resumption handle and the counters).
#pragma once

#include "base/Log.h"
#include "voice/live/ConversationRecords.h"
#include "voice/live/LiveEvent.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::voice::audio {
struct PlaybackStats;
}

namespace lumo::voice::live {

// The reply audio kept queued for the speaker: 5 minutes at 24 kHz. Past it the oldest goes.
inline constexpr std::size_t kMaxQueuedReplySamples = 7'200'000;

// What reading server messages uses of the rest of the program.
struct LiveReadParts {
  RecordParts records;
  base::Logger& log;
  backend::AnalyticsQueue& analytics;
  // The speaker's playback counters: the dry time, the late-audio count, the dropped reply samples
  // and the flush flag.
  audio::PlaybackStats& playback;
  // Set while the speaker cannot be opened: reply audio is then counted and timed but not queued.
  const std::atomic<bool>& speaker_failed;
  // When each tool call arrived, for the tool answers to measure the tool's time.
  ToolCallStarts& tool_call_started;
};

// Whether a voice tool call hands work to an agent: "send_claude", "chain", "start_from",
// "new_workspace", and "switch_harness" with a "task" text that is not blank.
bool tool_call_is_send(std::string_view name, const nlohmann::ordered_json& args);

// Reads one text or binary frame of the voice's connection. Never fails: a frame that is not a
// JSON object, or is larger than the socket's read limit kMaxLiveFrame (which the socket itself
// refuses first), gives no events (and a log line). The buffers are the connection's: the input
// transcriptions of the current user turn and the output transcriptions of the voice's reply.
LiveEvents parse_live_server_message(const LiveReadParts& parts, const VoiceContext& context, std::string_view frame,
                                     std::string& user_words, std::string& reply_words);

// The time a goAway gives: its "timeLeft" ("<seconds>s", the JSON form of a duration) in ms,
// saturating, negative counting as 0; 5000 for any other form or none.
std::uint64_t go_away_time_left_ms(std::optional<std::string_view> time_left);

}  // namespace lumo::voice::live
