/*
 * Naps the pipeline until another thread wakes it, and closes the user's turn on mute. The flag
 * keeps a wake-up given before the nap starts; several such wake-ups merge into one.
 */
#include "voice/audio/MicWake.h"

#include "voice/audio/MicPipeline.h"

namespace lumo::voice::audio {

void wake_mic_thread(MicWake& wake) {
  {
    std::lock_guard lock(wake.mutex);
    wake.flag = true;
  }
  wake.cv.notify_all();
}

void MicWake::wake_mic() { wake_mic_thread(*this); }

MicWaker& no_mic_waker() {
  static NoMicWaker none;
  return none;
}

void wait_for_mic_wake(MicWake& wake, base::Clock& clock, std::uint64_t ms) {
  std::unique_lock lock(wake.mutex);
  // Fixed once, so a spurious wake-up does not lengthen the nap.
  const base::MonoTime deadline = clock.mono_now() + std::chrono::milliseconds(ms);
  while (!wake.flag) {
    if (clock.mono_now() >= deadline) break;
    clock.wait_until(wake.cv, lock, deadline);
  }
  wake.flag = false;
}

std::string_view turn_end_reason(const TurnFlags& flags, base::Clock& clock) {
  const std::uint64_t released = flags.talk_release_ms.load();
  if (released == 0) return "mute";
  const base::WallTime wall = clock.wall_now();
  if (wall < base::WallTime{}) return "release";
  const std::uint64_t now = base::Clock::unix_ms(wall);
  // A release stamped later than now counts as 0 ms ago. Released at 10,000, a reading of 11,499
  // gives "release" and 11,500 gives "mute".
  const std::uint64_t since = now > released ? now - released : 0;
  return since < 1500 ? "release" : "mute";
}

void end_activity_on_mute(VoiceActivity& voice, TurnFlags& flags, base::Clock& clock, std::uint8_t patience) {
  flush_activity_events(voice, flags, patience);
  if (flags.hold.exchange(false)) {
    voice.post_activity_end();
    voice.close_gate_stats(turn_end_reason(flags, clock), patience);
  }
  flags.activity.fetch_and(static_cast<std::uint8_t>(~live::kActivityOpenAtVoice));
  // Bit 1 stays set while either place still holds an activity.
  if (voice.activity_queue_empty() && voice.talk_slot_empty())
    flags.activity.fetch_and(static_cast<std::uint8_t>(~live::kSpeechOpenInTalkSlot));
}

}  // namespace lumo::voice::audio
