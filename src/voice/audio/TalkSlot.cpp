/*
 * Holds the speech gated around a talk-key press until it can be delivered or flushed. A press
 * moves the slot to Pressed, from where it goes Live or Released; hand_gate_events reads that
 * state under m_mutex to keep, deliver or drop each batch. A Live slot empties into the next
 * deliverable batch, while a Released one waits for take_release_to_flush until
 * kTalkReleaseMaxAgeMs has passed. The one place that nests the locks takes m_mutex before
 * m_pending_mutex, and the opposite nesting could deadlock. Separately, start_mic_worker launches
 * the microphone thread with its block queue.
 */
#include "voice/audio/TalkSlot.h"

#include "base/Clock.h"
#include "base/Thread.h"
#include "voice/audio/detail/GateEventView.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <system_error>

namespace lumo::voice {

namespace {

std::uint64_t audio_bytes_in(const std::vector<audio::GateEvent>& events) {
  std::uint64_t total = 0;
  for (const audio::GateEvent& event : events) total += audio::detail::audio_bytes(event);
  return total;
}

// Milliseconds from `then` to `now`, 0 when the clock went back.
bool holds_start(const std::vector<audio::GateEvent>& events) {
  for (const audio::GateEvent& event : events)
    if (audio::detail::is_activity_start(event)) return true;
  return false;
}

// The last start or end of the batch, when it has one: true for a start.
std::optional<bool> last_start_or_end(const std::vector<audio::GateEvent>& events) {
  // Scanning from the back lets the newest mark win: start, audio, end gives false, and a batch of
  // audio alone gives nullopt.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (audio::detail::is_activity_start(*it)) return true;
    if (audio::detail::is_activity_end(*it)) return false;
  }
  return std::nullopt;
}

}  // namespace

// At 16 kHz and 16 bits a millisecond is 32 bytes, so the extra 8000 bytes are 250 ms of slack. A
// wait of 500 ms gives 24,000 bytes, or 750 ms of audio.
std::uint64_t talk_preroll_budget(std::uint64_t wait_ms) { return 32 * wait_ms + 8000; }

// Appends the batch, spending `budget` on audio only; starts and ends are kept even when the
// budget is 0, so a turn's marks survive the cut.
void buffer_gate_events(std::vector<audio::GateEvent>& events, std::vector<audio::GateEvent> batch,
                        std::uint64_t budget) {
  std::uint64_t total = 0;
  for (audio::GateEvent& event : batch) {
    if (audio::detail::is_audio(event)) {
      // The total also grows for skipped frames, so after the first one that doesn't fit, no later
      // non-empty audio gets in and the kept audio has no gap. With a budget of 2,500 and
      // 1,024-byte frames, two are kept (2,048) and the third (3,072) and later ones are dropped.
      total += event.pcm.size();
      if (total > budget) continue;
    }
    events.push_back(std::move(event));
  }
}

// `held` is an atomic, which can't be copied: the slot works on the caller's own flag, which must
// outlive it.
TalkSlot::TalkSlot(base::Clock& clock, audio::TalkEpoch& epoch, live::VoiceActivityFlags& flags,
                   std::atomic<bool>& held, audio::MicWaker& wake)
    : m_clock(clock), m_epoch(epoch), m_flags(flags), m_wake(wake), m_held(held) {}

void TalkSlot::talk_key_pressed(std::uint64_t wait_ms) {
  {
    std::lock_guard guard(m_mutex);
    if (m_state == TalkSlotState::Released) {
      // An unflushed release is kept: the flush still sends it while it is young enough.
      std::lock_guard pending(m_pending_mutex);
      m_pending.push_back({m_released_at, std::move(m_events)});
    }
    // A moved-from vector has unspecified contents, so it is cleared explicitly; this also
    // discards what an unreleased earlier press had buffered.
    m_events.clear();
    m_state = TalkSlotState::Pressed;
    m_budget = talk_preroll_budget(wait_ms);
    m_released_at = 0;
    m_waiting.store(true);
    m_held.store(true);
    m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
    m_epoch.press_epoch.store(raise_epoch());
  }
  wake();
}

// Only marks the slot: the buffered pre-roll leaves with the next deliverable batch in
// hand_gate_events. False means that the press was already released, dropped or made live.
bool TalkSlot::talk_press_live() {
  std::lock_guard guard(m_mutex);
  if (m_state != TalkSlotState::Pressed) return false;
  m_state = TalkSlotState::Live;
  return true;
}

// The buffered events stay in the slot with the release time, ready for the flush. It succeeds
// once per press, and not after talk_press_live.
bool TalkSlot::release_talk_press() {
  {
    std::lock_guard guard(m_mutex);
    if (m_state != TalkSlotState::Pressed) return false;
    m_state = TalkSlotState::Released;
    m_released_at = now_ms();
    m_waiting.store(false);
    m_held.store(false);
    raise_epoch();
  }
  wake();
  return true;
}

// Unlike release_talk_press, this accepts any state and stamps a fresh release time. Events
// already held by a press or release are kept for the flush.
void TalkSlot::end_talk_turn() {
  {
    std::lock_guard guard(m_mutex);
    if (m_state == TalkSlotState::Idle) m_events.clear();
    m_state = TalkSlotState::Released;
    m_released_at = now_ms();
    m_held.store(false);
    raise_epoch();
  }
  wake();
}

void TalkSlot::drop_pending_talk_tap() {
  {
    std::lock_guard guard(m_mutex);
    // Only a press still waiting loses its events; a Live or Released slot keeps them, though both
    // key flags are lowered in every state.
    if (m_state == TalkSlotState::Pressed) {
      m_events.clear();
      m_state = TalkSlotState::Idle;
      raise_epoch();
      m_epoch.press_epoch.store(0);
      m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
    }
    m_waiting.store(false);
    m_held.store(false);
  }
  wake();
}

// Empties the slot whatever its state. Releases already queued in m_pending are untouched and can
// still be flushed.
void TalkSlot::clear_talk_event() {
  {
    std::lock_guard guard(m_mutex);
    m_events.clear();
    m_state = TalkSlotState::Idle;
    m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
  }
  m_waiting.store(false);
  m_held.store(false);
  raise_epoch();
  m_epoch.press_epoch.store(0);
  wake();
}

// Age is not checked here, so an expired release counts as pending until something removes it;
// talk_key_in_use does apply the age limit.
bool TalkSlot::talk_release_pending() const {
  {
    std::lock_guard pending(m_pending_mutex);
    if (!m_pending.empty()) return true;
  }
  std::lock_guard guard(m_mutex);
  return m_state == TalkSlotState::Released;
}

bool TalkSlot::talk_key_in_use() const {
  if (m_held.load() || m_waiting.load()) return true;
  const std::uint64_t now = now_ms();
  {
    std::lock_guard pending(m_pending_mutex);
    for (const TalkRelease& release : m_pending)
      if (base::ms_since(now, release.released_at) <= kTalkReleaseMaxAgeMs) return true;
  }
  std::lock_guard guard(m_mutex);
  switch (m_state) {
    case TalkSlotState::Released:
      return base::ms_since(now, m_released_at) <= kTalkReleaseMaxAgeMs;
    case TalkSlotState::Pressed:
    case TalkSlotState::Live: return true;
    case TalkSlotState::Idle: return false;
  }
  return false;
}

// Hands out at most one release per call, queued ones first because they precede the slot's own. A
// caller that wants them all has to call until it gets nullopt.
std::optional<TalkRelease> TalkSlot::take_release_to_flush() {
  const std::uint64_t now = now_ms();
  {
    std::lock_guard pending(m_pending_mutex);
    while (!m_pending.empty() && base::ms_since(now, m_pending.front().released_at) > kTalkReleaseMaxAgeMs)
      m_pending.pop_front();
    // Releases are queued in the order they happened, but a clock step could leave an old one
    // behind a young one: drop those too, so nothing stale is ever sent.
    std::erase_if(m_pending, [&](const TalkRelease& r) {
      return base::ms_since(now, r.released_at) > kTalkReleaseMaxAgeMs;
    });
    if (!m_pending.empty()) {
      TalkRelease oldest = std::move(m_pending.front());
      m_pending.pop_front();
      return oldest;
    }
  }
  std::lock_guard guard(m_mutex);
  if (m_state != TalkSlotState::Released) return std::nullopt;
  TalkRelease release{m_released_at, std::move(m_events)};
  m_events.clear();
  // The slot goes idle before the age check, so an expired release is discarded here instead of
  // being found again on the next call.
  m_state = TalkSlotState::Idle;
  m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
  if (base::ms_since(now, release.released_at) > kTalkReleaseMaxAgeMs) return std::nullopt;
  return release;
}

// Both callbacks run with m_mutex held, so the state can't change between the decision and the
// delivery. They must not call back into slot methods that take this lock, and a slow one holds up
// the key methods.
SlotOutcome TalkSlot::hand_gate_events(std::vector<audio::GateEvent> events, const SlotDelivery& block,
                                       const std::function<void(std::vector<audio::GateEvent>)>& deliver,
                                       const std::function<void()>& barge_in) {
  const bool deliverable = !block.captured_muted && !block.muted_now;
  // An empty batch loses nothing, so it reports Kept even where a filled one would be dropped.
  const SlotOutcome dropped = events.empty() ? SlotOutcome::Kept : SlotOutcome::Dropped;
  std::lock_guard guard(m_mutex);

  // Keeps the batch in the slot within `budget` bytes of audio; the slot's open-speech mark
  // follows the batch's last start or end.
  const auto keep = [&](std::uint64_t budget, bool may_barge_in) {
    // The mark and the barge-in test must read the batch before it is moved into the slot.
    const std::optional<bool> mark = last_start_or_end(events);
    if (may_barge_in && block.speaker_recent && barge_in && holds_start(events)) barge_in();
    buffer_gate_events(m_events, std::move(events), budget);
    if (mark) {
      if (*mark) m_flags.set_bits(live::kSpeechOpenInTalkSlot);
      else m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
    }
    return SlotOutcome::Kept;
  };
  // What remains of a limit after the audio already held, clamped at 0 so that the unsigned
  // subtraction can't wrap: limit 24,000 with 20,480 held leaves 3,520.
  const auto room = [&](std::uint64_t limit) {
    const std::uint64_t held = audio_bytes_in(m_events);
    return held < limit ? limit - held : 0;
  };

  switch (m_state) {
    case TalkSlotState::Pressed:
      // The pre-roll is kept whether or not the block was captured muted: the key is down.
      return keep(room(m_budget), false);
    case TalkSlotState::Live: {
      // While muted, a live turn is buffered without a size limit, so nothing is cut before the
      // microphone opens.
      if (!deliverable) return keep(std::numeric_limits<std::uint64_t>::max(), false);
      // The microphone is open: the pre-roll goes first, then this block's speech.
      std::vector<audio::GateEvent> all = std::move(m_events);
      m_events.clear();
      all.insert(all.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
      m_state = TalkSlotState::Idle;
      m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
      deliver(std::move(all));
      return SlotOutcome::Delivered;
    }
    case TalkSlotState::Released: {
      if (base::ms_since(now_ms(), m_released_at) > kTalkReleaseMaxAgeMs) {
        // The release expired unflushed: it is never sent, and the slot starts over.
        m_events.clear();
        m_state = TalkSlotState::Idle;
        m_epoch.press_epoch.store(0);
        m_flags.clear_bits(live::kSpeechOpenInTalkSlot);
        break;  // handled as idle below
      }
      // Speech captured after the release still joins it until the flush, and may trigger the
      // barge-in. Only the mute at capture matters here, not muted_now.
      if (block.captured_muted) return dropped;
      return keep(room(kTalkSlotAudioLimit), true);
    }
    case TalkSlotState::Idle: break;
  }
  if (!deliverable) return dropped;
  if (events.empty()) return SlotOutcome::Kept;
  deliver(std::move(events));
  return SlotOutcome::Delivered;
}

bool TalkSlot::has_pending_releases() const {
  std::lock_guard pending(m_pending_mutex);
  return !m_pending.empty();
}

TalkSlotState TalkSlot::state() const {
  std::lock_guard guard(m_mutex);
  return m_state;
}

MicWorkerStart start_mic_worker(audio::MicWorker worker) {
  auto blocks = std::make_shared<audio::MicBlockQueue>(audio::kMicBlockQueueCapacity);
  // These are taken before the worker is moved into the thread's closure, because the failure path
  // below still needs them.
  base::Logger& log = worker.links.log;
  std::shared_ptr<std::atomic<bool>> stream_lost = worker.links.stream_lost;
  audio::MicWaker& wake = worker.links.wake;
  try {
    // The thread is the only owner of the worker state and the receiving end.
    std::thread thread = base::spawn_named(
        "voice-mic", [worker = std::make_shared<audio::MicWorker>(std::move(worker)), blocks]() mutable {
          audio::mic_worker_thread(std::move(*worker), blocks);
        },
        log);
    return {std::move(thread), blocks};
  } catch (const std::system_error& error) {
    // The one place a thread start can fail: std::thread reports it by throwing.
    log.line(fmt::format("[voice] the mic's worker didn't start: {} - the mic reopens", error.what()));
    // The queue is closed and the stream marked lost before the wake, so whoever wakes finds both
    // already set. The caller gets no thread and a closed queue.
    blocks->close();
    if (stream_lost) stream_lost->store(true);
    wake.wake_mic();
    return {std::nullopt, blocks};
  }
}

}  // namespace lumo::voice
