#include "voice/audio/MicWorker.h"

#include "base/Text.h"
#include "voice/audio/TalkSlot.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/Leveller.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/audio/MicRoute.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace lumo::voice::audio {

namespace {

// A new canceller, and one after a drop or a stale block, outputs no louder than its input for
// 400 ms; one that came back from the store, or after a resume, for 250 ms.
constexpr std::uint64_t kFreshWarmUp = 6400;
constexpr std::uint64_t kReusedWarmUp = 4000;
// The canceller has heard 2.5 s of the application's own audio.
constexpr std::uint64_t kConvergedFarActivity = 40000;
constexpr std::uint64_t kSlowFrameUs = 10000;
constexpr std::uint64_t kStatisticsEveryBlocks = 50;
// The audio path stalled when this much audio went missing or came late at once.
constexpr std::uint64_t kStallMs = 100;
// After a stall the canceller has recovered when its echo reduction is back at this many dB (or
// within 10 dB of what it was before the stall, when that was less); it counts as warming for at
// most 4 s of audio after the stall's hold.
constexpr double kRecoveredReductionDb = 20.0;
constexpr std::uint64_t kStallRecoveryLimit = 64000;

std::int64_t signed_ms(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// The talk key as the periodic record names it.
TalkKeyPhase talk_key_phase(const TalkSlot& slot) {
  switch (slot.state()) {
    case TalkSlotState::Pressed: return TalkKeyPhase::Preroll;
    case TalkSlotState::Live: return TalkKeyPhase::Held;
    default: return slot.held() ? TalkKeyPhase::Held : TalkKeyPhase::Up;
  }
}

// A block is current when it was captured under the shared epoch, or belongs to the press still
// in progress (its press epoch survives the epoch changes the press itself makes).
bool block_is_current(const MicBlock& block, const TalkEpoch& epoch) {
  if (block.epoch >= epoch.epoch.load()) return true;
  return block.press_epoch != 0 && block.press_epoch == epoch.press_epoch.load();
}

void drop_front(std::vector<float>& samples, std::size_t count) {
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples.size())));
}

// The echo may still be in the microphone this long after the application's audio was last
// audible: the speaker's lag or the canceller's delay, and 600 ms of the room's tail.
std::int64_t echo_tail_window_ms(const EchoCanceller& canceller, std::uint64_t lag_ms) {
  const std::uint64_t delay = (lag_ms > 100 ? lag_ms - 100 : 0) * 16;
  std::int64_t tail_ms = signed_ms(delay * 1000 / 16000);
  if (std::optional<double> estimate = canceller.delay_estimate_ms(); estimate && *estimate > 0)
    tail_ms += static_cast<std::int64_t>(*estimate);
  return std::max(tail_ms, signed_ms(lag_ms)) + 600;
}

// Looks for a stall of the audio path before `block` (blocks the capture dropped, a jump in the
// capture's stamps as when blocks are read in a burst, late callbacks of the speaker). A stall
// while the application's audio was audible holds the echo tail (of `window_ms` beyond the
// stall) as running and the canceller as warming: the stamps no longer tell when the echo in the
// microphone was played, nor is the canceller in step with it.
void note_stall(MicWorker& worker, const MicBlock& block, std::int64_t window_ms) {
  const bool seen_before = worker.last_captured_at != 0;
  std::uint64_t stall_ms = 0;
  if (block.drop_record) {
    const std::uint64_t block_ms = std::max<std::uint64_t>(worker.resampled.size() / 16, 10);
    stall_ms = std::uint64_t{block.drop_record->dropped} * block_ms;
  }
  if (seen_before && !block.resumed() && block.captured_at > worker.last_captured_at)
    stall_ms = std::max(stall_ms, block.captured_at - worker.last_captured_at);
  const std::uint64_t late_us = worker.links.playback.late_callback_total_us.load();
  if (seen_before && late_us > worker.speaker_late_us_seen)
    stall_ms = std::max(stall_ms, (late_us - worker.speaker_late_us_seen) / 1000);
  worker.speaker_late_us_seen = late_us;
  worker.last_captured_at = block.captured_at;
  if (stall_ms < kStallMs || block.speaker_audible_at == 0) return;
  const std::int64_t window = signed_ms(stall_ms) + window_ms;
  if (worker.since_speaker_ms >= window) return;
  worker.stall_hold = std::max(worker.stall_hold, static_cast<std::uint64_t>(window) * 16);
  if (!worker.canceller) return;
  // The canceller warms for as long: the model hears nothing of the tail until it has run out.
  worker.canceller->warm_up = std::max(worker.canceller->warm_up, worker.stall_hold);
  // The echo path may have changed across the stall (the sound server's buffers, the reference's
  // alignment): the canceller's echo reduction before it is what it has to get back to.
  MicWorker::StallRecovery& recovery = worker.recovery;
  if (recovery.left == 0) recovery.before_db = worker.canceller->echo_reduction_db();
  recovery.left = std::max(recovery.left, worker.stall_hold + kStallRecoveryLimit);
}

// Whether the in-process canceller still recovers from a stall: once the stall's hold has run out
// it counts as warming until the module has measured its echo reduction anew (a figure other than
// the one it gave when the hold ran out) and found it recovered, or the limit has run out (a room
// that changed for good must not mute the user). Either way the gate then learns the canceller's
// residual echo again: the leak it learned before the stall belongs to the echo path before it,
// and a small one makes the echo that a less reducing canceller leaves stand out as a voice.
bool stall_recovering(MicWorker& worker, GateState& gate) {
  MicWorker::StallRecovery& recovery = worker.recovery;
  if (recovery.left == 0) return false;
  const std::optional<double> reduction = worker.canceller->echo_reduction_db();
  if (worker.stall_hold > 0) {
    // The module measured this over audio from before the stall or from the stall itself.
    recovery.stale_db = reduction;
    recovery.measured_anew = false;
    return true;
  }
  recovery.measured_anew = recovery.measured_anew || reduction != recovery.stale_db;
  const double wanted = recovery.before_db ? std::min(*recovery.before_db - 10.0, kRecoveredReductionDb)
                                           : kRecoveredReductionDb;
  const bool recovered = recovery.measured_anew && reduction && *reduction >= wanted;
  // The limit runs out with this block's samples.
  if (!recovered && recovery.left > worker.resampled.size()) return true;
  recovery = {};
  relearn_echo_leak(gate);
  return false;
}

// Audio the worker never saw (dropped or stale blocks) has echo reference samples of its own:
// they leave the far buffer too, so the far end stays in step with the microphone.
void skip_echo_reference(MicWorker& worker, std::uint64_t echo_count) {
  EchoCanceller& canceller = *worker.canceller;
  take_echo_reference(worker.links.echo_reference, echo_count, canceller.far);
  if (worker.last_echo_count) {
    const std::uint64_t gained = echo_count > *worker.last_echo_count ? echo_count - *worker.last_echo_count : 0;
    drop_front(canceller.far, static_cast<std::size_t>(std::min<std::uint64_t>(gained, canceller.far.size())));
  }
  canceller.warm_up = std::max(canceller.warm_up, kFreshWarmUp);
}

std::optional<std::int64_t> scaled_figure(std::optional<double> value, double scale) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*value * scale));
}

// What the canceller stage gives the gate for one block.
struct CancelledBlock {
  bool echo_tail = false;
  CancellerStage stage = CancellerStage::None;
  bool converged = false;
  float far_level = 0.0f;
  std::uint64_t id = 0;
  std::span<const float> judge;
  std::optional<std::span<const float>> raw;
};

// `tail_window_ms`: the echo tail's window (echo_tail_window_ms), worked out once for the block;
// `recovering`: the canceller counts as warming while it recovers from a stall.
CancelledBlock cancel_echo(MicWorker& worker, const MicBlock& block, std::int64_t tail_window_ms,
                           bool recovering) {
  MicWorkerLinks& links = worker.links;
  EchoCanceller& canceller = *worker.canceller;
  take_echo_reference(links.echo_reference, block.echo_count, canceller.far);

  const std::uint64_t lag_ms = links.speaker.lag.lag_ms.load();
  const std::uint64_t delay = (lag_ms > 100 ? lag_ms - 100 : 0) * 16;
  canceller.delay = delay;
  if (std::exchange(canceller.reused, false)) {
    const std::size_t keep = static_cast<std::size_t>(delay + kCancellerFrame);
    if (canceller.far.size() > keep) drop_front(canceller.far, canceller.far.size() - keep);
  }

  canceller.near.insert(canceller.near.end(), worker.resampled.begin(), worker.resampled.end());
  const std::size_t near_frames = canceller.near.size() / kCancellerFrame;
  const std::size_t usable_far = canceller.far.size() > delay ? canceller.far.size() - static_cast<std::size_t>(delay) : 0;
  const std::size_t far_frames = usable_far / kCancellerFrame;
  const bool warming_before = canceller.warm_up > 0 || recovering;

  worker.raw.clear();
  worker.output.clear();
  std::size_t far_fed = 0;
  for (std::size_t i = 0; i < near_frames; ++i) {
    const auto started = std::chrono::steady_clock::now();
    // Spread the far frames evenly over the near ones: ceil((i + 1) x m / n) by the end of frame i.
    const std::size_t far_due = ((i + 1) * far_frames + near_frames - 1) / near_frames;
    for (; far_fed < far_due; ++far_fed)
      canceller.feed_far_frame(std::span<const float, kCancellerFrame>(canceller.far.data() + far_fed * kCancellerFrame,
                                                                       kCancellerFrame));
    canceller.cancel_near_frame(
        std::span<const float, kCancellerFrame>(canceller.near.data() + i * kCancellerFrame, kCancellerFrame), worker.raw,
        worker.output);
    const auto took_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    atomic_max(links.echo_path.slowest_frame_us, took_us);
    atomic_max(links.playback.worst_slow_frame_us, took_us);
    if (took_us > kSlowFrameUs) links.playback.slow_frames.fetch_add(1);
  }
  drop_front(canceller.far, far_fed * kCancellerFrame);
  drop_front(canceller.near, near_frames * kCancellerFrame);

  CancelledBlock out;
  out.echo_tail =
      worker.stall_hold > 0 || (block.speaker_audible_at != 0 && worker.since_speaker_ms < tail_window_ms);
  out.stage = worker.system_canceller ? CancellerStage::None
              : warming_before        ? CancellerStage::Warming
                                      : CancellerStage::Settled;
  out.converged = canceller.far_activity >= kConvergedFarActivity;
  out.far_level = canceller.level;
  out.id = canceller.id;
  if (!out.echo_tail) {
    out.judge = worker.raw;
  } else if (canceller.warm_up > 0 || recovering) {
    // The canceller is still warming up while the application's echo may be in the microphone:
    // the model hears nothing.
    worker.silence.assign(worker.output.size(), 0.0f);
    out.judge = worker.silence;
  } else {
    out.judge = worker.output;
    if (!worker.system_canceller) out.raw = std::span<const float>(worker.raw);
  }
  return out;
}

void publish_canceller_statistics(MicWorker& worker) {
  const EchoStatistics stats = worker.canceller->statistics();
  EchoPathState& path = worker.links.echo_path;
  const std::optional<std::int64_t> delay = scaled_figure(stats.delay_ms, 1.0);
  set_echo_figure(path.echo_delay_ms, delay);
  set_echo_figure(path.echo_return_loss, scaled_figure(stats.erl_db, 10.0));
  set_echo_figure(path.echo_return_loss_enhancement, scaled_figure(stats.erle_db, 10.0));
  set_echo_figure(path.residual_echo_likelihood, scaled_figure(stats.residual_echo_likelihood, 1000.0));
  worker.links.speaker.lag.canceller_delay_ms.store(delay.value_or(-1));
}

}  // namespace

void take_echo_reference(EchoReference& reference, std::uint64_t echo_count, std::vector<float>& far) {
  std::lock_guard guard(reference.lock);
  const std::uint64_t appended = reference.appended.load();
  const std::size_t queued = reference.samples.size();
  const std::uint64_t newer = appended > echo_count ? appended - echo_count : 0;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(newer, queued));
  const std::size_t older = queued - keep;
  if (older == 0) return;
  const std::size_t at = far.size();
  far.resize(at + older);
  reference.samples.pop_front(far.data() + at, older);
}

int check_speaker_change(MicWorker& worker) {
  if (!worker.canceller) return 2;
  MicWorkerLinks& links = worker.links;
  const std::uint64_t stamp = links.speaker.speaker_generation.load();
  if (stamp == worker.speaker_stamp_seen) return 2;
  worker.speaker_stamp_seen = stamp;
  std::string speaker_id;
  {
    std::lock_guard guard(links.speaker.speaker_name_lock);
    speaker_id = links.speaker.speaker_name;
  }
  if (!speaker_id.empty() && base::equals_ignoring_ascii_case(speaker_id, worker.paired_speaker_id)) return 2;

  // Another speaker: the canceller adapted to the old one is parked for its return.
  park_echo_canceller(links.cancellers, worker.capture_id, worker.paired_speaker_id, worker.pairing,
                      std::move(*worker.canceller));
  worker.canceller.reset();
  worker.paired_speaker_id = speaker_id;
  worker.canceller = take_echo_canceller(links.cancellers, worker.capture_id, speaker_id, worker.pairing);
  if (!worker.canceller) return 0;
  reset_echo_path(links.echo_path, EchoPathKind::InProcess, worker.mic_name, speaker_id, worker.canceller->transparent,
                  worker.canceller->clock_drift, links.diag, links.label_endpoints);
  return worker.canceller->reused ? 1 : 0;
}

void handle_mic_block(MicWorker& worker, MicBlock block) {
  MicWorkerLinks& links = worker.links;

  // Blocks the capture dropped: their echo reference goes too.
  if (block.drop_record) {
    if (worker.canceller) skip_echo_reference(worker, block.drop_record->echo_count);
    worker.last_echo_count = block.drop_record->echo_count;
    if (links.hold.load()) links.echo_path.turn_gaps.fetch_add(block.drop_record->dropped);
  }

  if (!block_is_current(block, links.talk_epoch)) {
    ++worker.stale_blocks;
    worker.resumed_carried = worker.resumed_carried || block.resumed();
    if (worker.canceller) skip_echo_reference(worker, block.echo_count);
    worker.last_echo_count = block.echo_count;
    worker.last_captured_at = block.captured_at;
    worker.reset_gate_next = true;
    links.progress->blocks_handled.exchange(block.sequence);
    return;
  }

  const bool resumed = block.resumed() || std::exchange(worker.resumed_carried, false);
  const int change = check_speaker_change(worker);
  // Another canceller took over: it has no stall to recover from.
  if (change != 2) worker.recovery = {};
  if (resumed) {
    reset_resampler(worker.resampler);
    if (worker.canceller) {
      EchoCanceller& canceller = *worker.canceller;
      if (change == 0) canceller.id = links.cancellers.next_canceller_id();
      canceller.near.clear();
      canceller.far.clear();
      canceller.discard = true;
      canceller.leveller.reset();
      canceller.warm_up = change == 0 ? kFreshWarmUp : kReusedWarmUp;
      canceller.reused = change != 0;
    }
  } else if (worker.canceller && change == 0) {
    worker.canceller->warm_up = kFreshWarmUp;
    worker.canceller->leveller.reset();
  } else if (worker.canceller && change == 1) {
    EchoCanceller& canceller = *worker.canceller;
    canceller.near.clear();
    canceller.far.clear();
    canceller.discard = true;
    canceller.leveller.reset();
    canceller.warm_up = kReusedWarmUp;
    canceller.reused = true;
  }

  if (worker.canceller) {
    std::optional<Leveller>& leveller = worker.canceller->leveller;
    if (!links.voice_level.load() || block.muted) leveller.reset();
    else if (!leveller) leveller.emplace();
  }

  const std::uint8_t sensitivity = links.sensitivity.load();
  const std::uint8_t patience = links.patience.load();

  std::unique_lock gate_lock(links.gate->lock);
  GateState& gate = links.gate->state;
  if (std::exchange(worker.reset_gate_next, false)) reset_speech_gate(gate);

  worker.resampled.clear();
  resample_push(worker.resampler, block.samples, worker.resampled);
  if (block.speaker_audible_at != 0)
    worker.since_speaker_ms = signed_ms(block.captured_at) - signed_ms(block.speaker_audible_at);
  const bool in_process = worker.canceller.has_value();
  const bool cancelling = in_process || worker.system_canceller;
  const std::uint64_t lag = links.speaker.lag.lag_ms.load();
  const std::int64_t lag_ms = signed_ms(lag);
  const std::int64_t tail_window_ms = in_process ? echo_tail_window_ms(*worker.canceller, lag) : lag_ms + 400;
  note_stall(worker, block, tail_window_ms);
  const bool recovering = in_process && stall_recovering(worker, gate);
  const bool speaker_recent =
      cancelling && (worker.stall_hold > 0 || (block.speaker_audible_at != 0 && worker.since_speaker_ms < lag_ms + 400));

  std::vector<GateEvent> events;
  const bool judged = !worker.resampled.empty();
  if (judged) {
    GateBlock input;
    if (in_process) {
      const CancelledBlock cancelled = cancel_echo(worker, block, tail_window_ms, recovering);
      input.output = worker.output;
      input.judge = cancelled.judge;
      input.raw = cancelled.raw;
      input.echo_tail = cancelled.echo_tail;
      input.canceller = cancelled.stage;
      input.converged = cancelled.converged;
      input.far_level = cancelled.far_level;
      input.canceller_id = cancelled.id;
      if (worker.canceller->leveller) {
        worker.sent.clear();
        level_block(*worker.canceller->leveller, worker.output, cancelled.echo_tail, worker.sent);
        input.sent = std::span<const float>(worker.sent);
      }
    } else {
      input.output = worker.resampled;
      input.judge = worker.resampled;
    }
    input.speaker_recent = speaker_recent;
    input.sensitivity = sensitivity;
    input.patience = patience;
    input.talk_key_held = links.talk_slot.held();
    events = run_gate_block(gate, input);
    if (std::optional<GateOpening> opening = std::exchange(gate.pending_gate_record, std::nullopt))
      log_gate_event(*opening, in_process, speaker_recent, speaker_recent && in_process, patience, sensitivity,
                     links.records);
    if (std::optional<BargeDiag> echo = std::exchange(gate.pending_echo_record, std::nullopt)) {
      links.side.report_barge_in(*echo, block.speaker_audible_at != 0, worker.since_speaker_ms,
                                 worker.system_canceller, sensitivity, in_process && worker.canceller->transparent,
                                 in_process && worker.canceller->clock_drift);
    }
  }

  worker.stall_hold -= std::min<std::uint64_t>(worker.stall_hold, worker.resampled.size());
  worker.recovery.left -= std::min<std::uint64_t>(worker.recovery.left, worker.resampled.size());
  worker.last_echo_count = block.echo_count;
  worker.muted_blocks += block.muted ? 1 : 0;
  if (worker.period_start_ms == 0) worker.period_start_ms = block.captured_at;
  const std::uint64_t elapsed = block.captured_at > worker.period_start_ms ? block.captured_at - worker.period_start_ms : 0;
  std::optional<nlohmann::ordered_json> record;
  if (elapsed >= 5000) {
    const GatePeriod& period = gate.period;
    const bool worth_it = period.frames_far > 0 || period.frames_speech > 0 || period.frames_open > 0 || elapsed >= 30000;
    if (worth_it) record = build_gate_period(gate);
  }
  gate_lock.unlock();
  if (record) {
    GateWorkerFields fields{worker.period_start_ms, worker.stale_blocks, worker.muted_blocks};
    fields.talk_key = talk_key_phase(links.talk_slot);
    if (in_process && worker.canceller->leveller) fields.leveller_gain_db = worker.canceller->leveller->applied_gain_db;
    // The record's path: 0 off, 1 in-process, 2 the sound server's canceller.
    using RecordPath = decltype(fields.path);
    fields.path = static_cast<RecordPath>(worker.system_canceller ? 2 : in_process ? 1 : 0);
    fields.gate_events_closed = links.route.flags().gate_events_closed.load();
    gate_diag_record(fields, std::move(record), block.captured_at, links.records);
  }

  if (judged) {
    ++worker.blocks_processed;
    if (in_process && worker.blocks_processed % kStatisticsEveryBlocks == 0) publish_canceller_statistics(worker);
    SlotDelivery delivery{block.muted, links.muted.load(), speaker_recent};
    const auto deliver = [&](std::vector<GateEvent> batch) {
      live::deliver_activity(std::move(batch), speaker_recent, links.route, links.hold, links.reply_audio, patience);
    };
    const auto barge_in = [&] { empty_reply_audio(links.reply_audio); };
    const std::size_t event_count = events.size();
    const SlotOutcome outcome = links.talk_slot.hand_gate_events(std::move(events), delivery, deliver, barge_in);
    if (outcome == SlotOutcome::Dropped) worker.reset_gate_next = true;
    if (links.test_counters && event_count > 0) {
      links.test_counters->gate_events.fetch_add(event_count);
      links.test_counters->fate.store(outcome == SlotOutcome::Delivered ? 1 : outcome == SlotOutcome::Kept ? 2 : 3);
    }
  }
  if (links.test_counters) links.test_counters->blocks.fetch_add(1);

  links.progress->blocks_handled.exchange(block.sequence);
}

void speech_gate_worker(MicWorker& worker, MicBlockQueue& blocks) {
  while (std::optional<MicBlock> block = blocks.recv()) handle_mic_block(worker, std::move(*block));
}

MicWorkerSide& no_mic_worker_side() {
  static NoMicWorkerSide none;
  return none;
}

void mic_worker_thread(MicWorker worker, std::shared_ptr<MicBlockQueue> blocks) {
  const bool granted = worker.links.side.raise_priority();
  worker.links.log.line(granted ? "[voice-play] mic worker: real-time priority on"
                                : "[voice-play] mic worker: real-time priority refused — it runs at normal priority");
  std::shared_ptr<MicWorkerProgress> progress = worker.links.progress;
  speech_gate_worker(worker, *blocks);
  // Whatever the capture still sends now fails, and the pipeline sees the worker has ended.
  blocks->close();
  progress->mark_gone();
}

}  // namespace lumo::voice::audio
