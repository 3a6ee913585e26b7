// The microphone's state the front end's commands read: whether it is muted, and the cells the
// microphone pipeline keeps about the user's turns. The pipeline and the talk key write the cells;
// the commands only load them, without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumo::voice::audio {

// The values the microphone pipeline keeps for the whole process (one per application).
struct MicPipelineShared {
  // Pipeline threads running: one added when a pipeline starts, taken away when it ends.
  std::atomic<std::uint32_t> live_pipelines{0};
  std::atomic<std::uint64_t> generation{0};
  // 0 none, else the problem shown last + 1: each problem is shown once.
  std::atomic<std::uint8_t> last_mic_problem{0};
};

}  // namespace lumo::voice::audio

namespace lumo::voice::live {

// Bit 0 of the voice activity flags: an activity is open at the microphone's voice (a start went
// out without its end). Bit 1: speech is open in the talk-key slot's buffer.
inline constexpr std::uint8_t kActivityOpenAtVoice = 1;
inline constexpr std::uint8_t kSpeechOpenInTalkSlot = 2;

// The voice activity flags the audio side and the live session share.
struct VoiceActivityFlags {
  std::atomic<std::uint8_t> speech_bits{0};
  std::atomic<std::uint64_t> gate_events_closed{0};  // gate events that met a closed queue

  void set_bits(std::uint8_t bits) { speech_bits.fetch_or(bits); }
  void clear_bits(std::uint8_t bits) { speech_bits.fetch_and(static_cast<std::uint8_t>(~bits)); }
};

}  // namespace lumo::voice::live

namespace lumo::voice {

// The one set of these for the program: the pipeline, the worker, the talk-key slot and the
// commands all use the same cells.
struct MicStatusCells {
  audio::MicPipelineShared pipeline;
  live::VoiceActivityFlags activity;
  // The talk key holds a user turn: kept by the talk-key slot, read by the pipeline and the status.
  std::atomic<bool> talk_key_active = false;
};

// The microphone's mute state.
class MuteState {
 public:
  bool muted() const { return m_muted.load(); }
  // The cell itself, for the microphone's threads that read it on every block and pass.
  const std::atomic<bool>& flag() const { return m_muted; }
  // Stores the state; whether it changed.
  bool store(bool muted) { return m_muted.exchange(muted) != muted; }

 private:
  std::atomic<bool> m_muted = false;
};

}  // namespace lumo::voice
