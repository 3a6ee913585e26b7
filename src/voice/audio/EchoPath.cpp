/*
 * Turns the shared echo path state, and a reply's playback counters, into diagnostics records and
 * text. reset_echo_path puts the state back to unknown for a new set of devices and leaves the
 * labels to a queued job; echo_path_record later reads whatever has been stored since. The figures
 * are relaxed atomics with no order between them, so a record may mix values from before and after
 * a concurrent update; the two labels are copied together under their lock.
 */
#include "voice/audio/EchoPath.h"

#include "voice/logs/VoiceDiagnostics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::audio {

namespace {

// Figures are stored as scaled integers: 123 with a scale of 10 comes out as 12.3. The sentinel is
// tested before the division, or an unknown figure would show as a huge negative number instead of
// null.
nlohmann::ordered_json figure(const std::atomic<std::int64_t>& value, double scale) {
  const std::int64_t v = value.load(std::memory_order_relaxed);
  if (v == EchoPathState::kNoFigure) return nullptr;
  return static_cast<double>(v) / scale;
}

}  // namespace

void reset_echo_path(EchoPathState& state, EchoPathKind path, const std::string& mic_name,
                     const std::string& speaker_name, bool transparent, bool clock_drift,
                     VoiceDiagnostics& diag, const EchoEndpointLabeller& label) {
  state.path.store(static_cast<std::uint8_t>(path), std::memory_order_relaxed);
  state.transparent.store(transparent, std::memory_order_relaxed);
  state.clock_drift.store(clock_drift, std::memory_order_relaxed);
  for (auto* value : {&state.echo_delay_ms, &state.echo_return_loss, &state.echo_return_loss_enhancement,
                      &state.residual_echo_likelihood, &state.residual_level}) {
    value->store(EchoPathState::kNoFigure, std::memory_order_relaxed);
  }
  // queue_drops and turn_gaps are left alone: they run on across a reset until the next record
  // takes them.
  state.slowest_frame_us.store(0, std::memory_order_relaxed);
  {
    // The placeholders go in before the job is queued; the other way round they could overwrite
    // labels it had already set.
    std::lock_guard held(state.labels_lock);
    state.mic_label = "…";
    state.speaker_label = "…";
  }
  if (!label) return;
  // The job runs later and holds `state` by reference, so `state` must outlive it; the function
  // and the names are copied.
  voice_diag_push(diag, VoiceDiagJob([&state, label, mic_name, speaker_name] { label(state, mic_name, speaker_name); }));
}

nlohmann::ordered_json echo_path_record(EchoPathState& state, std::uint64_t lag_ms, std::uint64_t measured_lag_ms,
                                        std::uint64_t lag_floor_ms) {
  const auto path = static_cast<EchoPathKind>(state.path.load(std::memory_order_relaxed));
  std::string mic;
  std::string speaker;
  {
    std::lock_guard held(state.labels_lock);
    mic = state.mic_label;
    speaker = state.speaker_label;
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["path"] = echo_path_word(path);
  record["mic"] = mic;
  record["speaker"] = speaker;
  record["clock_drift"] = state.clock_drift.load(std::memory_order_relaxed);
  record["lag_ms"] = lag_ms;
  record["lag_measured_ms"] = measured_lag_ms;
  record["lag_floor_ms"] = lag_floor_ms;
  record["aec_delay_ms"] = figure(state.echo_delay_ms, 1.0);
  record["erl_db"] = figure(state.echo_return_loss, 10.0);
  record["erle_db"] = figure(state.echo_return_loss_enhancement, 10.0);
  record["residual_echo_likelihood"] = figure(state.residual_echo_likelihood, 1000.0);
  record["residual_rms"] = figure(state.residual_level, 100000.0);
  record["transparent"] = path != EchoPathKind::InProcess                       ? "n/a"
                          : state.transparent.load(std::memory_order_relaxed) ? "disabled"
                                                                              : "hmm";
  // exchange reads and zeroes in one step, so an update can't be lost between the two. 12500 µs
  // gives 12.5.
  record["aec_frame_max_ms"] =
      static_cast<double>(state.slowest_frame_us.exchange(0, std::memory_order_relaxed)) / 1000.0;
  record["queue_drops"] = state.queue_drops.exchange(0, std::memory_order_relaxed);
  record["turn_gaps"] = state.turn_gaps.exchange(0, std::memory_order_relaxed);
  return record;
}

std::string playback_report_line(const PlaybackReport& r) {
  const std::string played = fmt::format("{:.1f} s", static_cast<double>(r.played_ms) / 1000.0);
  const std::string queue = r.smallest_backlog_ms && r.largest_backlog_ms
                                ? fmt::format("{}–{} ms", *r.smallest_backlog_ms, *r.largest_backlog_ms)
                                : std::string("-");
  std::string problems;
  const auto add = [&problems](const char* name) {
    if (!problems.empty()) problems += ", ";
    problems += name;
  };
  // These four counts alone decide the verdict; late chunks, faded edges and slow frames are
  // printed without affecting it. Two gaps and 40 ms dropped give "SUSPECT: gaps (audio came
  // late), dropped audio".
  if (r.gaps > 0) add("gaps (audio came late)");
  if (r.late_callbacks > 0) add("late audio thread");
  if (r.lock_misses > 0) add("lock misses");
  if (r.dropped_ms > 0) add("dropped audio");
  const std::string verdict = problems.empty() ? std::string("clean") : "SUSPECT: " + problems;
  return fmt::format(
      "reply played {} · queue {} · gaps {} ({} ms, longest {} ms) · late chunks {} · late callbacks {} (worst {:.0f} "
      "ms) · lock misses {} · edges faded {} (loudest {:.2f}) · dropped {} ms · echo ref dropped {} ms, slow frames {} "
      "(worst {:.1f} ms) · {}",
      played, queue, r.gaps, r.gap_total_ms, r.longest_gap_ms, r.late_chunks, r.late_callbacks,
      r.worst_late_callback_ms, r.lock_misses, r.edges_faded, r.loudest_edge, r.dropped_ms,
      r.echo_reference_dropped_ms, r.slow_frames, r.worst_slow_frame_ms, verdict);
}

}  // namespace lumo::voice::audio
