// The speech gate's traces: the "gate_open" record of each opening, the periodic "gate" record of
// the frames judged since the last one, and the published statistics of the open turn with
// `close_gate_stats`, which reports a turn ended from outside the gate.
#pragma once

#include "voice/audio/EchoPathKind.h"
#include "voice/audio/SpeechGate.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumo::voice::audio {

// Where the gate's records go: the voice diagnostics log and the gate-close report.
class GateRecordSink {
 public:
  virtual ~GateRecordSink() = default;
  // Writes one diagnostics record ("gate_open", "gate") without waiting for the write.
  virtual void voice_diag_event(std::string_view name, nlohmann::ordered_json properties) = 0;
  // Reports the statistics of a turn that ended, with the reason and the patience byte.
  virtual void report_gate_close(TurnStats stats, std::string_view reason, std::uint8_t patience) = 0;
};

// "quick", "normal" or "patient" (above 2 counts as patient).
std::string_view patience_name(std::uint8_t pause_wait);

// x to `places` decimals (halves away from zero), as the records write their numbers; a value
// that is not finite becomes null.
nlohmann::ordered_json rounded_json(double value, int places);
// The same for a figure that may be unknown: none becomes null.
nlohmann::ordered_json rounded_json(std::optional<double> value, int places);

// Null for an empty list; else sorts the list in place and gives the item at q x (n - 1), taken to
// the nearest index, to 5 decimals.
nlohmann::ordered_json rms_percentile(std::vector<float>& levels, double q);

// Writes the "gate_open" record of a turn that just opened.
void log_gate_event(const GateOpening& opening, bool in_process_canceller, bool speaker_recent,
                    bool echo_aware_rule, std::uint8_t patience, std::uint8_t sensitivity,
                    GateRecordSink& sink);

// The gate's part of the periodic "gate" record (its first eleven keys); then empties the period's
// lists and counters. Called under the gate lock.
nlohmann::ordered_json build_gate_period(GateState& gate);

// The state of the talk key for the periodic record.
enum class TalkKeyPhase : std::uint8_t { Up, Preroll, Held };

// The microphone worker's part of the periodic record: its counters (reset once the record is
// written) and the figures it adds.
struct GateWorkerFields {
  std::uint64_t& period_start_ms;
  std::uint64_t& stale_blocks;
  std::uint64_t& muted_blocks;
  TalkKeyPhase talk_key = TalkKeyPhase::Up;
  // The leveller's applied gain; none when there is no leveller.
  std::optional<float> leveller_gain_db;
  EchoPathKind path = EchoPathKind::Off;
  std::uint64_t gate_events_closed = 0;
};

// With a record: adds the worker's fields, starts the next period at now, resets the stale and
// muted counters and writes the "gate" record. With none: nothing.
void gate_diag_record(GateWorkerFields worker, std::optional<nlohmann::ordered_json> record,
                      std::uint64_t now_ms, GateRecordSink& sink);

// Copies the open turn's statistics into the gate's statistics slot, unless someone else holds
// the slot's lock right now (the gate never waits for it).
void publish_gate_stats(GateState& gate);

// Takes the published statistics out of the slot (leaving an empty record) and reports them with
// the reason; reports an empty record when none were ever published.
void close_gate_stats(GateStatsSlot& slot, std::string_view reason, std::uint8_t patience,
                      GateRecordSink& sink);

}  // namespace lumo::voice::audio
