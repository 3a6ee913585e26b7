// One item of a voice's outbound queue, and the queue itself: what the microphone, the floor
// control, the event handling and the tools hand to the one writer of a voice's socket.
#pragma once

#include "base/Channel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumo::voice::live {

// One message for a voice connection, in the order of its kinds: an activity start; audio (the
// base64 text of 16-bit little-endian mono PCM at 16 kHz, encoded once when the message is made;
// its sample count is its text length x 3 / 8); an activity end; a realtime text; a client message
// already built (its compact JSON text, and whether it answers a tool call).
struct VoiceOutbound {
  enum class Kind : std::uint8_t { ActivityStart, Audio, ActivityEnd, Text, Json };
  Kind kind = Kind::ActivityStart;
  std::string payload;
  bool tool_response = false;  // a Json message with a "toolResponse" member

  static VoiceOutbound activity_start() { return {Kind::ActivityStart, {}, false}; }
  static VoiceOutbound activity_end() { return {Kind::ActivityEnd, {}, false}; }
  static VoiceOutbound audio(std::string base64) { return {Kind::Audio, std::move(base64), false}; }
  static VoiceOutbound text(std::string text) { return {Kind::Text, std::move(text), false}; }
  static VoiceOutbound json(std::string compact, bool answers_tool = false) {
    return {Kind::Json, std::move(compact), answers_tool};
  }

  // The samples of an audio message (text length x 3 / 8); 0 for the other kinds.
  std::uint64_t audio_samples() const { return kind == Kind::Audio ? payload.size() * 3 / 8 : 0; }
};

// The outbound queue of one connection: unbounded, never blocks the producer; closed once the
// connection's writer has ended.
using OutboundQueue = base::Channel<VoiceOutbound>;
using OutboundSender = std::shared_ptr<OutboundQueue>;

}  // namespace lumo::voice::live
