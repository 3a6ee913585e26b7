#include "voice/audio/MicWorker.h"

#include "voice/TalkSlot.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/MicRoute.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace lumo::voice::audio {

namespace {

std::int64_t signed_ms(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// The talk key as the periodic record names it.
TalkKeyPhase talk_key_phase(const TalkSlot& slot) {
  switch (slot.state()) {
    case TalkSlotState::Pressed: return TalkKeyPhase::Preroll;
    case TalkSlotState::Live: return TalkKeyPhase::Held;
    default: return slot.held() ? TalkKeyPhase::Held : TalkKeyPhase::Up;
  }
}

void empty_reply_audio(ReplyAudio& reply_audio) {
  std::lock_guard guard(reply_audio.lock);
  reply_audio.samples.clear();
}

// A block is current when it was captured under the shared epoch, or belongs to the press still
// in progress (its press epoch survives the epoch changes the press itself makes).
bool block_is_current(const MicBlock& block, const TalkEpoch& epoch) {
  if (block.epoch >= epoch.epoch.load()) return true;
  return block.press_epoch != 0 && block.press_epoch == epoch.press_epoch.load();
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
  // The in-process canceller is the only thing tied to a speaker; without one nothing changes.
  (void)worker;
  return 2;
}

void handle_mic_block(MicWorker& worker, MicBlock block) {
  MicWorkerLinks& links = worker.links;

  // Blocks the capture dropped: only the echo figures need them.
  if (block.drop_record) {
    worker.last_echo_count = block.drop_record->echo_count;
    if (links.hold.load()) links.echo_path.turn_gaps.fetch_add(block.drop_record->dropped);
  }

  if (!block_is_current(block, links.talk_epoch)) {
    ++worker.stale_blocks;
    worker.resumed_carried = worker.resumed_carried || block.resumed();
    worker.last_echo_count = block.echo_count;
    worker.reset_gate_next = true;
    links.progress->blocks_handled.exchange(block.sequence);
    return;
  }

  const bool resumed = block.resumed() || std::exchange(worker.resumed_carried, false);
  (void)check_speaker_change(worker);  // 2 without an in-process canceller: nothing to redo
  if (resumed) reset_resampler(worker.resampler);

  const std::uint8_t sensitivity = links.sensitivity.load();
  const std::uint8_t patience = links.patience.load();

  std::unique_lock gate_lock(links.gate->lock);
  GateState& gate = links.gate->state;
  if (std::exchange(worker.reset_gate_next, false)) reset_speech_gate(gate);

  worker.resampled.clear();
  resample_push(worker.resampler, block.samples, worker.resampled);
  if (block.speaker_audible_at != 0)
    worker.since_speaker_ms = signed_ms(block.captured_at) - signed_ms(block.speaker_audible_at);
  const bool in_process = false;
  const bool cancelling = in_process || worker.system_canceller;
  const std::int64_t lag_ms = signed_ms(links.speaker.lag.lag_ms.load());
  const bool speaker_recent =
      cancelling && block.speaker_audible_at != 0 && worker.since_speaker_ms < lag_ms + 400;

  std::vector<GateEvent> events;
  const bool judged = !worker.resampled.empty();
  if (judged) {
    GateBlock input;
    input.output = worker.resampled;
    input.judge = worker.resampled;
    input.speaker_recent = speaker_recent;
    input.sensitivity = sensitivity;
    input.patience = patience;
    input.talk_key_held = links.talk_slot.held();
    events = run_gate_block(gate, input);
    if (std::optional<GateOpening> opening = std::exchange(gate.pending_gate_record, std::nullopt))
      log_gate_event(*opening, in_process, speaker_recent, speaker_recent && in_process, patience, sensitivity,
                     links.records);
    if (std::optional<BargeDiag> echo = std::exchange(gate.pending_echo_record, std::nullopt)) {
      if (links.report_barge_in)
        links.report_barge_in(*echo, block.speaker_audible_at != 0, worker.since_speaker_ms, worker.system_canceller,
                              sensitivity, false, false);
    }
  }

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
    // The record's path: 0 off, 1 in-process, 2 the sound server's canceller.
    using RecordPath = decltype(fields.path);
    fields.path = static_cast<RecordPath>(worker.system_canceller ? 2 : 0);
    fields.gate_events_closed = links.route.flags().gate_events_closed.load();
    gate_diag_record(fields, std::move(record), block.captured_at, links.records);
  }

  if (judged) {
    ++worker.blocks_processed;
    SlotDelivery delivery{block.muted, links.muted.load(), speaker_recent};
    const auto deliver = [&](std::vector<GateEvent> batch) {
      live::deliver_activity(std::move(batch), speaker_recent, links.route, links.hold, links.reply_audio, patience);
    };
    const auto barge_in = [&] { empty_reply_audio(links.reply_audio); };
    if (links.talk_slot.hand_gate_events(std::move(events), delivery, deliver, barge_in) == SlotOutcome::Dropped)
      worker.reset_gate_next = true;
  }

  links.progress->blocks_handled.exchange(block.sequence);
}

void speech_gate_worker(MicWorker& worker, MicBlockQueue& blocks) {
  while (std::optional<MicBlock> block = blocks.recv()) handle_mic_block(worker, std::move(*block));
}

void mic_worker_thread(MicWorker worker, std::shared_ptr<MicBlockQueue> blocks) {
  speech_gate_worker(worker, *blocks);
}

}  // namespace lumo::voice::audio
