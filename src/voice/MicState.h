// The microphone's state the front end's commands read: whether it is muted, and the cells the
// microphone pipeline keeps about the user's turns. The pipeline and the talk key write the cells;
// the commands only load them, without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumo::voice {

struct MicStatusCells {
  // Microphone pipeline threads running: one added when a pipeline starts, taken away when it ends.
  std::atomic<std::uint32_t> mic_pipeline_count = 0;
  // Bit 0: a user turn is open at the live voice; bit 1: a user turn's start is queued for it.
  std::atomic<std::uint8_t> turn_flags = 0;
  // The talk key holds a user turn.
  std::atomic<bool> talk_key_active = false;
};

// The microphone's mute state.
class MuteState {
 public:
  bool muted() const { return m_muted.load(); }
  // Stores the state; whether it changed.
  bool store(bool muted) { return m_muted.exchange(muted) != muted; }

 private:
  std::atomic<bool> m_muted = false;
};

}  // namespace lumo::voice
