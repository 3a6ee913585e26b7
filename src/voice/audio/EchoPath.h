// The echo path in use (which canceller, which devices, how well the echo goes), kept up to date by
// the microphone worker and reported by the speaker thread after each reply, and the text of the
// reply's playback line.
#pragma once

#include "voice/audio/EchoPathKind.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::voice {
class VoiceDiagnostics;
}

namespace lumo::voice::audio {

// One shared object of the voice pipeline. The optional figures hold kNoFigure when unknown.
struct EchoPathState {
  static constexpr std::int64_t kNoFigure = std::numeric_limits<std::int64_t>::min();

  std::atomic<std::int64_t> echo_delay_ms{kNoFigure};
  std::atomic<std::int64_t> echo_return_loss{kNoFigure};              // tenths of a dB
  std::atomic<std::int64_t> echo_return_loss_enhancement{kNoFigure};  // tenths of a dB
  std::atomic<std::int64_t> residual_echo_likelihood{kNoFigure};      // thousandths
  std::atomic<std::int64_t> residual_level{kNoFigure};                // hundred-thousandths
  std::atomic<std::uint64_t> slowest_frame_us{0};  // taken by each record
  std::atomic<std::uint64_t> queue_drops{0};       // taken by each record
  std::atomic<std::uint64_t> turn_gaps{0};         // taken by each record
  std::mutex labels_lock;
  std::string mic_label = "…";      // guarded by labels_lock
  std::string speaker_label = "…";  // guarded by labels_lock
  std::atomic<std::uint8_t> path{0};  // EchoPathKind
  std::atomic<bool> transparent{false};
  std::atomic<bool> clock_drift{false};
};

inline void set_echo_figure(std::atomic<std::int64_t>& figure, std::optional<std::int64_t> value) {
  figure.store(value.value_or(EchoPathState::kNoFigure), std::memory_order_relaxed);
}

// Replaces both labels with the endpoints' own labels, given the microphone's and the speaker's
// names; runs on the voice diagnostics worker.
using EchoEndpointLabeller =
    std::function<void(EchoPathState& state, const std::string& mic_name, const std::string& speaker_name)>;

// Called when the microphone opens and when the worker changes its canceller because the speaker
// changed: sets the path and its flags, forgets the five figures and the slowest frame, shows "…"
// for both labels, and queues the labelling of the two endpoints.
void reset_echo_path(EchoPathState& state, EchoPathKind path, const std::string& mic_name,
                     const std::string& speaker_name, bool transparent, bool clock_drift,
                     VoiceDiagnostics& diag, const EchoEndpointLabeller& label);

// The JSON record of the echo path; the taken fields are zeroed as they are read.
nlohmann::ordered_json echo_path_record(EchoPathState& state, std::uint64_t lag_ms, std::uint64_t measured_lag_ms,
                                        std::uint64_t lag_floor_ms);

// How one reply played, from the playback counters.
struct PlaybackReport {
  std::optional<std::uint64_t> smallest_backlog_ms;  // the queue range, absent when none was seen
  std::optional<std::uint64_t> largest_backlog_ms;
  std::uint64_t played_ms = 0;
  std::uint64_t gap_total_ms = 0;
  std::uint64_t longest_gap_ms = 0;
  double worst_late_callback_ms = 0;
  std::uint64_t dropped_ms = 0;
  std::uint64_t echo_reference_dropped_ms = 0;
  double worst_slow_frame_ms = 0;
  std::uint32_t gaps = 0;
  std::uint32_t late_chunks = 0;
  std::uint32_t late_callbacks = 0;
  std::uint32_t lock_misses = 0;
  std::uint32_t edges_faded = 0;
  std::uint32_t slow_frames = 0;
  float loudest_edge = 0;
};

// "reply played 3.2 s · queue 120–480 ms · gaps ... · clean" (or "SUSPECT: ..." with its problems).
std::string playback_report_line(const PlaybackReport& report);

}  // namespace lumo::voice::audio
