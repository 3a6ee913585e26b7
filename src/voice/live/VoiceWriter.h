// The one writer of a voice connection's socket: it takes the voice's outbound queue in order and
// writes each item as one text frame, keeping the voice's traffic time, its microphone sample
// count, the reply deadline a sent turn or tool answer starts, and the current turn's call list.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceOutbound.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumo::voice::live {

class LiveSocketWriter;

// How long the model has to start answering a finished user turn or a tool answer.
inline constexpr std::uint64_t kReplyDeadlineMs = 30000;

struct VoiceWriterParts {
  base::Clock& clock;
  base::Logger& log;
  // Told of every realtime text and ready client message other than a tool answer once it is on
  // the socket (the texts the program itself sends to the model); may be empty.
  std::function<void(const VoiceContext&, const VoiceOutbound&)> note_sent_client_text;
};

// Runs until the queue is closed and drained, or a write fails (the connection has ended or was
// aborted: its socket closed); then closes the queue, so later posts are dropped. For each item it
// takes: the context's last_activity_ms becomes now; an audio item adds its samples to the
// microphone count; an activity start empties turn_calls. After an activity end or a tool answer
// is written, `reply_deadline` becomes now + kReplyDeadlineMs. Blocks: run it on a thread of its
// own.
void voice_writer_task(const VoiceWriterParts& parts, VoiceContext context, LiveSocketWriter& socket,
                       OutboundSender queue, std::shared_ptr<std::atomic<std::uint64_t>> reply_deadline);

}  // namespace lumo::voice::live
