// The one writer of a voice connection's socket (its socket sender): it takes the voice's outbound
// queue in order and writes each item as one text frame, keeping the voice's traffic time, its
// microphone sample count, the reply deadline a sent turn or tool answer starts, the reply
// measurement and the current turn's call list, and puts the turn-start note ahead of each user
// turn.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/live/VoiceContext.h"
#include "voice/audio/VoiceOutbound.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumo::voice::live {

class LiveSocketWriter;

// How long the model has to start answering a finished user turn or a tool answer.
inline constexpr std::uint64_t kReplyDeadlineMs = 30000;

// What the writer tells the voice around it and asks of it, on the writer's thread.
class VoiceWriterSide {
 public:
  virtual ~VoiceWriterSide() = default;
  // Told of every realtime text and ready client message other than a tool answer once it is on
  // the socket (the texts the program itself sends to the model).
  virtual void note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message) = 0;
  // A user turn starts at the given time (Unix ms): the note to write just ahead of it, if any.
  virtual std::optional<std::string> turn_start(const VoiceContext& context, std::uint64_t now_ms) = 0;
  // A user turn ends at the given time (Unix ms).
  virtual void turn_end(std::uint64_t now_ms) = 0;
};

// A writer whose texts nobody notes and whose turns have no notes.
class NoVoiceWriterSide final : public VoiceWriterSide {
 public:
  void note_sent_client_text(const VoiceContext&, const VoiceOutbound&) override {}
  std::optional<std::string> turn_start(const VoiceContext&, std::uint64_t) override { return std::nullopt; }
  void turn_end(std::uint64_t) override {}
};

VoiceWriterSide& no_voice_writer_side();

struct VoiceWriterParts {
  base::Clock& clock;
  base::Logger& log;
  VoiceWriterSide& side = no_voice_writer_side();
};

// Runs until the queue is closed and drained, or a write fails (the connection has ended or was
// aborted: its socket closed); then closes the queue, so later posts are dropped. For each item it
// takes: the context's last_activity_ms becomes now; an audio item adds its samples to the
// microphone count; an activity start empties turn_calls and is preceded by its turn-start note
// (a client content text, the turn left open). After an activity end or a tool answer is written,
// `reply_deadline` becomes now + kReplyDeadlineMs; after an activity end the reply measurement
// starts over from now. Blocks: run it on a thread of its own.
void voice_writer_task(const VoiceWriterParts& parts, VoiceContext context, LiveSocketWriter& socket,
                       OutboundSender queue, std::shared_ptr<std::atomic<std::uint64_t>> reply_deadline);

}  // namespace lumo::voice::live
