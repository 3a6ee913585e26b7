// The microphone pipeline's nap that other threads cut short (the talk key, the capture, the
// hand-over), and the end of the user's turn when the microphone is muted or lost.
#pragma once

#include "base/Clock.h"
#include "voice/audio/MicState.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace lumo::voice::audio {

// What wakes the napping pipeline so that it looks at its flags at once: the talk-key slot after
// each change of its state, the microphone worker when its thread could not start.
class MicWaker {
 public:
  virtual ~MicWaker() = default;
  virtual void wake_mic() = 0;
};

// Nobody to wake: no pipeline runs.
class NoMicWaker final : public MicWaker {
 public:
  void wake_mic() override {}
};

MicWaker& no_mic_waker();

// The wake flag under its lock with its condition. One per voice run; the pipeline naps on it.
class MicWake final : public MicWaker {
 public:
  // wake_mic_thread on this flag.
  void wake_mic() override;

  std::mutex mutex;
  std::condition_variable cv;
  bool flag = false;
};

// Sets the wake flag and wakes the napping pipeline, so it looks at its flags at once.
void wake_mic_thread(MicWake& wake);

// Naps until woken or `ms` have passed on `clock`, then clears the wake flag: a wake-up given while
// the pipeline was busy ends the next nap at once, and each wake-up ends at most one nap.
void wait_for_mic_wake(MicWake& wake, base::Clock& clock, std::uint64_t ms);

// The voice activity flags' bits are those of voice/MicState.h: bit 0 an activity open at the
// voice, bit 1 speech open in the talk-key slot.

// What the pipeline needs of the live voice's side of a user turn: the finished talk-key
// activities waiting for delivery, the activityEnd to the voice that holds the microphone, and the
// turn's gate statistics.
class VoiceActivity {
 public:
  virtual ~VoiceActivity() = default;
  // Delivers the oldest finished talk-key activity that waits (entries of the activity queue older
  // than 2 s are dropped first; then the talk-key slot's finished turn, which also clears the
  // pending-press marker and bit 1). False when nothing waits.
  virtual bool deliver_next_activity() = 0;
  virtual void post_activity_end() = 0;
  virtual void close_gate_stats(std::string_view reason, std::uint8_t patience) = 0;
  // A finished activity waits in the activity queue or the talk-key slot.
  virtual bool activity_events_pending() = 0;
  // Each looked at under its own lock, never both at once.
  virtual bool activity_queue_empty() = 0;
  virtual bool talk_slot_empty() = 0;
};

// The shared flags of a user turn: the hold flag (a turn is open at the voice), the voice activity
// flags, and the talk key's state.
struct TurnFlags {
  std::atomic<bool>& hold;
  std::atomic<std::uint8_t>& activity;
  const std::atomic<bool>& talk_key_held;
  const std::atomic<std::uint64_t>& talk_release_ms;
};

// "release" when the talk key was let go less than 1,500 ms ago (or the clock reads before 1970),
// else "mute" (also when it never was).
std::string_view turn_end_reason(const TurnFlags& flags, base::Clock& clock);

// Ends the user's turn when the microphone is muted or lost: delivers what waits, closes an open
// turn with its reason, and tidies the activity bits.
void end_activity_on_mute(VoiceActivity& voice, TurnFlags& flags, base::Clock& clock, std::uint8_t patience);

}  // namespace lumo::voice::audio
