/*
 * Builds the speech gate's diagnostics records and passes its turn statistics on.
 * build_gate_period turns the period's counters into JSON and starts a new period;
 * gate_diag_record adds the worker's fields to such a record and sends it to the sink. The turn
 * statistics travel separately: publish_gate_stats copies them into a slot shared under a mutex,
 * and close_gate_stats takes them out and reports them.
 */
#include "voice/audio/GateRecords.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace lumo::voice::audio {

using nlohmann::ordered_json;

std::string_view patience_name(std::uint8_t pause_wait) {
  switch (pause_wait) {
    case 0:
      return "quick";
    case 1:
      return "normal";
    default:
      return "patient";
  }
}

ordered_json rounded_json(double value, int places) {
  // A level or probability that is not a finite number has no JSON number: it goes out as null.
  if (!std::isfinite(value)) return nullptr;
  // 0.01234 to 3 places is scaled to 12.34, rounded to 12 and divided back to 0.012.
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

ordered_json rounded_json(std::optional<double> value, int places) {
  if (!value) return nullptr;
  return rounded_json(*value, places);
}

// Sorts the caller's vector in place, so the order of arrival is lost. The level nearest the rank
// is picked without interpolation: for five levels and q 0.95, 0.95 * 4 = 3.8 rounds to index 4,
// the loudest.
ordered_json rms_percentile(std::vector<float>& levels, double q) {
  if (levels.empty()) return nullptr;
  std::sort(levels.begin(), levels.end());
  const double at = std::round(q * static_cast<double>(levels.size() - 1));
  const auto index = std::min(static_cast<std::size_t>(std::max(at, 0.0)), levels.size() - 1);
  return rounded_json(levels[index], 5);
}

void log_gate_event(const GateOpening& opening, bool in_process_canceller, bool speaker_recent,
                    bool echo_aware_rule, std::uint8_t patience, std::uint8_t sensitivity,
                    GateRecordSink& sink) {
  ordered_json record = ordered_json::object();
  // Without the in-process canceller the result is "mic" whatever the opening says; no_echo_tail
  // only chooses between the canceller's input and output.
  record["judged"] = !in_process_canceller ? "mic" : opening.no_echo_tail ? "raw" : "output";
  record["run_frames"] = opening.run_frames;
  record["rms"] = rounded_json(opening.rms, 5);
  record["far"] = speaker_recent;
  record["speaker_rule"] = speaker_recent && in_process_canceller && echo_aware_rule;
  record["sens"] = sensitivity;
  record["wait"] = patience_name(patience);
  sink.voice_diag_event("gate_open", std::move(record));
}

ordered_json build_gate_period(GateState& gate) {
  GatePeriod& period = gate.period;
  ordered_json record = ordered_json::object();
  record["frames_raw"] = period.frames_raw;
  record["frames_output"] = period.frames_output;
  record["frames_far"] = period.frames_far;
  record["max_score"] = rounded_json(period.max_score, 3);
  record["frames_speech"] = period.frames_speech;
  record["frames_quiet"] = period.frames_quiet;
  record["longest_speech_frames"] = period.longest_speech_run;
  record["raw_rms_p50"] = rms_percentile(period.raw_rms, 0.5);
  record["raw_rms_p95"] = rms_percentile(period.raw_rms, 0.95);
  record["out_rms_p95"] = rms_percentile(period.out_rms, 0.95);
  record["leak"] = rounded_json(gate.leak, 4);
  // The current speech run carries on into the next period.
  const std::uint32_t run = period.speech_run;
  // Must come after the last read of `period`, which is a reference into the gate. The leak
  // belongs to the gate itself and is not reset.
  period = GatePeriod{};
  period.speech_run = run;
  return record;
}

void gate_diag_record(GateWorkerFields worker, std::optional<ordered_json> record, std::uint64_t now_ms,
                      GateRecordSink& sink) {
  // Returns before the period start and the block counts are reset.
  if (!record) return;
  ordered_json& out = *record;
  // If the clock went back, the length is 0 rather than a wrapped unsigned difference: 4000 to
  // 5000 gives 1000, 6000 to 5000 gives 0.
  out["ms"] = now_ms > worker.period_start_ms ? now_ms - worker.period_start_ms : std::uint64_t{0};
  out["dropped_stale"] = worker.stale_blocks;
  out["dropped_muted"] = worker.muted_blocks;
  out["talk_key"] = worker.talk_key == TalkKeyPhase::Held      ? "held"
                    : worker.talk_key == TalkKeyPhase::Preroll ? "preroll"
                                                               : "up";
  out["leveller"] = worker.leveller_gain_db.has_value();
  out["leveller_gain_db"] = worker.leveller_gain_db ? rounded_json(*worker.leveller_gain_db, 1) : ordered_json(nullptr);
  out["path"] = echo_path_word(worker.path);
  out["gate_events_closed"] = worker.gate_events_closed;
  worker.period_start_ms = now_ms;
  worker.stale_blocks = 0;
  worker.muted_blocks = 0;
  sink.voice_diag_event("gate", std::move(out));
}

void publish_gate_stats(GateState& gate) {
  GateStatsSlot& slot = *gate.stats_slot;
  // try_to_lock keeps the frame from waiting. A skipped copy loses nothing lasting, as each
  // publish stores the whole of gate.turn and not a difference.
  std::unique_lock guard(slot.mutex, std::try_to_lock);
  // Whoever holds the slot is taking the statistics out; the next frame publishes again.
  if (!guard.owns_lock()) return;
  slot.stats = gate.turn;
}

void close_gate_stats(GateStatsSlot& slot, std::string_view reason, std::uint8_t patience, GateRecordSink& sink) {
  TurnStats stats;
  {
    std::lock_guard guard(slot.mutex);
    if (slot.stats) stats = std::move(*slot.stats);
    // Leaves empty statistics behind, so a second close with no publish in between reports an
    // empty turn and not the same one twice.
    slot.stats = TurnStats{};
  }
  // Called after the lock is released, so a slow sink doesn't make publish_gate_stats skip frames.
  sink.report_gate_close(std::move(stats), reason, patience);
}

}  // namespace lumo::voice::audio
