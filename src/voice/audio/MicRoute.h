// Where the microphone's speech goes: the outbound slot of the voice that holds the microphone,
// the messages the audio side posts there, and the flags of an activity open at that voice.
#pragma once

#include "voice/audio/MicState.h"
#include "voice/audio/SpeechGate.h"
#include "voice/audio/VoiceOutbound.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::audio {
struct ReplyAudio;
}

namespace lumo::voice::live {

// Reports a closed turn's statistics with its reason ("pause", "no_writer", "release", "mute")
// and the turn-end patience; never waits.
using GateCloseReporter = std::function<void(audio::TurnStats, std::string_view reason, std::uint8_t patience)>;
// Reports a turn that reached the voice (its activity start), and whether it cut into the voice's
// own speech; never waits.
using TurnStartReporter = std::function<void(bool barge_in)>;

// The microphone's route: the writer (a sender on the outbound queue of the voice that holds the
// microphone, or none) and that voice's key, each under its own lock.
class MicRoute {
 public:
  MicRoute(VoiceActivityFlags& flags, GateCloseReporter report_close, TurnStartReporter report_start = {})
      : m_flags(flags), m_report_close(std::move(report_close)), m_report_start(std::move(report_start)) {}

  // Points the microphone at a voice's outbound queue (none: nobody hears it).
  void set_writer(std::optional<std::string> voice_key, std::optional<OutboundSender> writer);
  std::optional<std::string> current_voice() const;

  VoiceActivityFlags& flags() { return m_flags; }
  void report_close(audio::TurnStats stats, std::string_view reason, std::uint8_t patience) const;

 private:
  friend void post_voice_message(MicRoute&, VoiceOutbound);
  friend void deliver_activity(std::vector<audio::GateEvent>, bool, MicRoute&, std::atomic<bool>&,
                               audio::ReplyAudio&, std::uint8_t);

  VoiceActivityFlags& m_flags;
  GateCloseReporter m_report_close;
  TurnStartReporter m_report_start;
  mutable std::mutex m_writer_mutex;
  std::optional<OutboundSender> m_writer;
  mutable std::mutex m_voice_mutex;
  std::optional<std::string> m_current_voice;
};

// Queues the message for the voice that holds the microphone; dropped when there is none or its
// queue has closed.
void post_voice_message(MicRoute& route, VoiceOutbound message);

// Sends one batch of gate events to the voice that holds the microphone, under the route's lock:
// a start sets the hold flag and the activity bit (and, with `barge_in`, empties the reply audio),
// audio goes as realtime audio, an end clears both and reports the turn with "pause". Events that
// meet a closed queue are counted; with no writer the batch is dropped, and an end in it closes an
// open activity with "no_writer".
void deliver_activity(std::vector<audio::GateEvent> events, bool barge_in, MicRoute& route,
                      std::atomic<bool>& hold, audio::ReplyAudio& reply_audio, std::uint8_t patience);

// The PCM bytes of 16 kHz 16-bit audio as the base64 payload of an audio message.
std::string encode_voice_audio(const std::vector<std::uint8_t>& pcm);

}  // namespace lumo::voice::live
