// The talk-key slot: where the talk key's presses and the microphone side meet. While a press is
// undecided the speech gate keeps what it hears here (the pre-roll); how the press ends decides
// whether that speech goes to the voice as one turn or is dropped.
#pragma once

#include "base/Clock.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicWake.h"
#include "voice/audio/MicWorker.h"
#include "voice/audio/SpeechGate.h"
#include "voice/audio/MicRoute.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumo::voice {

enum class TalkSlotState : std::uint8_t {
  Idle,      // no press is pending
  Pressed,   // the key is down and its wait is not over: the gate keeps the speech (the pre-roll)
  Live,      // held alone past its wait: the pre-roll goes first once the microphone is open
  Released,  // the press has ended: its speech waits for the flush
};

// A press that ended, with the speech kept for it.
struct TalkRelease {
  std::uint64_t released_at = 0;  // Unix ms
  std::vector<audio::GateEvent> events;
};

// The pre-roll a press may keep: the audio of the wait plus 250 ms, 16 kHz 16-bit mono.
std::uint64_t talk_preroll_budget(std::uint64_t wait_ms);

// A release is sent only while it is at most this old.
inline constexpr std::uint64_t kTalkReleaseMaxAgeMs = 2000;
// What a live or released slot may hold.
inline constexpr std::uint64_t kTalkSlotAudioLimit = 4'000'000;

// Appends `batch` to `events` within `budget` audio bytes: an audio event that takes the running
// total (dropped audio counted too) past the budget is dropped, and so is all later audio of the
// batch; starts and ends always go in, so turns stay paired.
void buffer_gate_events(std::vector<audio::GateEvent>& events, std::vector<audio::GateEvent> batch,
                        std::uint64_t budget);

// What the worker knows of a block whose events it hands to the slot.
struct SlotDelivery {
  bool captured_muted = false;
  bool muted_now = false;
  bool speaker_recent = false;  // a start in the batch is a barge-in over the application's audio
};

enum class SlotOutcome : std::uint8_t { Delivered, Kept, Dropped };

class TalkSlot {
 public:
  // `held` is the cell that says the talk key holds a user turn, which the microphone pipeline
  // (it opens a muted microphone) and the status read; the slot keeps it. `wake` wakes the
  // microphone pipeline after every change of the slot; it outlives the slot.
  TalkSlot(base::Clock& clock, audio::TalkEpoch& epoch, live::VoiceActivityFlags& flags, std::atomic<bool>& held,
           audio::MicWaker& wake);

  // The talk key's side.
  void talk_key_pressed(std::uint64_t wait_ms);
  bool talk_press_live();
  bool release_talk_press();
  void end_talk_turn();
  void drop_pending_talk_tap();
  void clear_talk_event();
  bool talk_release_pending() const;
  bool talk_key_in_use() const;

  // The flush's side: the oldest release still young enough to send (older pending ones are
  // dropped on the way), else a released slot (which becomes idle). None when nothing is left.
  std::optional<TalkRelease> take_release_to_flush();

  // The microphone worker's side: a block's gate events, under the slot's lock. `deliver` sends a
  // batch to the voice that holds the microphone; `barge_in` empties the reply audio.
  SlotOutcome hand_gate_events(std::vector<audio::GateEvent> events, const SlotDelivery& block,
                               const std::function<void(std::vector<audio::GateEvent>)>& deliver,
                               const std::function<void()>& barge_in);

  TalkSlotState state() const;
  // Releases moved aside by a later press wait for the flush.
  bool has_pending_releases() const;
  bool waiting() const { return m_waiting.load(); }
  // A held press went live: it no longer waits as a pending press (the talk key clears it).
  void clear_press_pending() { m_waiting.store(false); }
  bool held() const { return m_held.load(); }

 private:
  std::uint64_t now_ms() const { return m_clock.now_unix_ms(); }
  std::uint64_t raise_epoch() { return m_epoch.epoch.fetch_add(1) + 1; }
  void wake() const { m_wake.wake_mic(); }

  base::Clock& m_clock;
  audio::TalkEpoch& m_epoch;
  live::VoiceActivityFlags& m_flags;
  audio::MicWaker& m_wake;

  mutable std::mutex m_mutex;  // the slot; before the pending releases' lock when both are held
  TalkSlotState m_state = TalkSlotState::Idle;
  std::uint64_t m_budget = 0;       // Pressed: the pre-roll budget
  std::uint64_t m_released_at = 0;  // Released
  std::vector<audio::GateEvent> m_events;

  mutable std::mutex m_pending_mutex;
  std::deque<TalkRelease> m_pending;  // oldest first

  std::atomic<bool> m_waiting{false};
  std::atomic<bool>& m_held;
};

struct MicWorkerStart {
  std::optional<std::thread> thread;  // none when the thread could not start
  std::shared_ptr<audio::MicBlockQueue> sender;
};

// Makes the bounded channel of 128 blocks the capture feeds and starts the thread "voice-mic" on
// it with the worker. When the thread cannot start it logs, sets the open's stream-lost flag, wakes
// the microphone pipeline and returns the sender alone (its channel is closed, so whatever is sent
// on it fails and the microphone reopens).
MicWorkerStart start_mic_worker(audio::MicWorker worker);

}  // namespace lumo::voice
