/*
 * Builds the diagnostics records and analytics events for barge-ins, finished user turns and a
 * microphone that won't open. A turn is pieced together from two calls: its start is noted with a
 * time and a barge-in flag, and the gate's close later takes that start out, measures the turn and
 * sends the event. The times linking turns share one lock, while the barge-in counter and the
 * failed-open run are atomics. Log records are written whether or not analytics run.
 */
#include "voice/audio/AudioReports.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "voice/logs/VoiceDiagnostics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace lumo::voice::audio {

namespace {

using Json = nlohmann::ordered_json;

// Seconds per gate frame, from samples at 16 kHz; a frame of 320 samples would give 0.02 s.
constexpr double kFrameSeconds = static_cast<double>(kGateFrameSamples) / 16000.0;
// A turn that follows a close for a pause this soon is counted as the user going on.
constexpr double kRestartSeconds = 2.0;
constexpr double kLongestTurnSeconds = 300.0;
constexpr std::uint64_t kMicStallMs = 5000;

// Keeps the log's end reasons to a fixed set: the four named ones pass through, and any other text
// becomes "mic_lost".
std::string_view diag_reason(std::string_view reason) {
  if (reason == "mute" || reason == "pause" || reason == "release" || reason == "no_writer") return reason;
  return "mic_lost";
}

}  // namespace

AudioReports::AudioReports(VoiceDiagnostics& diag, backend::AnalyticsQueue* analytics, const platform::DataFolder& data)
    : m_diag(diag), m_analytics(analytics), m_data(data) {}

// Pairs this start with the last close for a pause. After a close at 10.0 s, a start at 11.3 s
// leaves a restart gap of 1.3 s, while one at 12.0 s leaves none because the limit is exclusive.
// The close time is cleared either way, so one close is matched with at most one start.
void AudioReports::note_user_turn_start(bool barge_in) {
  if (!m_analytics || !m_analytics->enabled()) return;
  const base::MonoTime now = m_data.clock().mono_now();
  std::lock_guard lock(m_turn_lock);
  if (m_last_pause_close) {
    const double gap = std::chrono::duration<double>(now - *m_last_pause_close).count();
    if (gap >= 0 && gap < kRestartSeconds) m_pending_restart_s = gap;
    m_last_pause_close.reset();
  }
  m_user_turn_start = TurnStart{now, barge_in};
}

// Zero means no run of failures is under way, so the next failed open sets a new start time and
// may report again.
void AudioReports::note_mic_opened() {
  m_mic_failing_since_ms.store(0);
  m_mic_open_stall_reported.store(false);
}

void echo_diag_report(AudioReports& reports, const BargeDiag& measures, std::optional<std::uint64_t> since_ms,
                      bool erle_known, double erle_db, std::uint8_t sensitivity, EchoPathKind path) {
  // Values that weren't measured are written as null, so a reader of the log can tell them from a
  // real zero.
  Json record{
      {"raw_rms", measures.raw_level_present != 0 ? rounded_json(measures.raw_level, 5) : Json(nullptr)},
      {"strong_frames", measures.strong_frames},
      {"erle_db", erle_known ? rounded_json(erle_db, 1) : Json(nullptr)},
      {"since_lumo_audio_ms", since_ms ? Json(*since_ms) : Json(nullptr)},
      {"onset_ms", measures.onset_ms},
      {"onset_rms", rounded_json(measures.onset_level, 5)},
      {"expected_residual_rms", rounded_json(measures.expected_residual_level, 5)},
      {"ref_rms", rounded_json(measures.reference_level, 5)},
      {"rule", measures.speaker_rule ? "speaker" : "onset_params"},
      {"warm_up", measures.warm_up},
      {"lead_in_ms", measures.lead_in_ms},
      {"lead_in_over_residual", measures.lead_in_over_residual},
      {"lead_in_speech_frames", measures.lead_in_speech_frames},
      {"sens", sensitivity},
      {"path", echo_path_word(path)},
  };
  // The atomic increment gives each record its own id, counting from 0, and the same id goes to
  // the episode and to the record.
  const std::uint64_t id = reports.m_barge_in_count.fetch_add(1);
  note_barge_in(reports.m_diag, id, reports.m_diag.clock().now_unix_ms());
  record["id"] = id;
  voice_diag_event(reports.m_diag, "barge_in", record);
}

void report_gate_close(AudioReports& reports, const TurnStats& stats, std::string_view reason, std::uint8_t patience) {
  const std::uint32_t hang =
      reason == "pause" && stats.end_quiet != 0 ? stats.end_quiet : patience_frames(patience, stats.speech_frames);
  const bool quiet = stats.end_quiet_frames != 0;
  Json record{
      {"end", diag_reason(reason)},
      {"speech_frames", stats.speech_frames},
      {"hang_frames", hang},
      {"wait", patience_name(patience)},
      {"pauses", stats.pauses.size()},
      {"mean_score",
       stats.frames != 0 ? rounded_json(stats.probability_sum / static_cast<float>(stats.frames), 3) : Json(nullptr)},
      {"lowest_1s_score", rounded_json(stats.lowest_window_mean, 3)},
      {"end_quiet_frames", stats.end_quiet_frames},
      {"end_quiet_mean_score",
       quiet ? rounded_json(stats.quiet_probability_sum / static_cast<float>(stats.end_quiet_frames), 3) : Json(nullptr)},
      {"end_quiet_max_score", quiet ? rounded_json(stats.quiet_probability_max, 3) : Json(nullptr)},
      {"held", stats.talk_key_used},
  };
  // Logged before the analytics check, so the record exists even when no event follows.
  voice_diag_event(reports.m_diag, "gate_close", record);

  if (!reports.m_analytics || !reports.m_analytics->enabled()) return;
  const base::MonoTime now = reports.m_data.clock().mono_now();
  std::optional<AudioReports::TurnStart> start;
  std::optional<double> restart;
  {
    // Only a close for a pause leaves a time for the next start to measure from; any other end
    // clears it. The start is taken out here, so a second close without a new start sends no
    // event.
    std::lock_guard lock(reports.m_turn_lock);
    if (reason == "pause")
      reports.m_last_pause_close = now;
    else
      reports.m_last_pause_close.reset();
    start = std::exchange(reports.m_user_turn_start, std::nullopt);
    if (start) restart = std::exchange(reports.m_pending_restart_s, std::nullopt);
  }
  if (!start) return;
  // Limits what one turn can add to the usage figures: a turn of 420 s counts as 300 s, in the
  // talk seconds and in the event alike.
  const double user_s =
      std::clamp(std::chrono::duration<double>(now - start->at).count(), 0.0, kLongestTurnSeconds);
  reports.m_analytics->add_talk_seconds(user_s);
  const std::uint32_t longest = stats.pauses.empty() ? 0 : *std::max_element(stats.pauses.begin(), stats.pauses.end());
  // Unlike the log record, the event carries the reason as the caller gave it.
  Json props{
      {"speech_s", rounded_json(stats.speech_frames * kFrameSeconds, 1)},
      {"end", reason},
      {"pauses", stats.pauses.size()},
      {"longest_pause_s", rounded_json(longest * kFrameSeconds, 1)},
      {"wait", patience_name(patience)},
      {"held", stats.talk_key_used},
      {"user_s", rounded_json(user_s, 1)},
      {"barge_in", start->barge_in},
      {"mode", backend::voice_mode_name(reports.m_data)},
  };
  if (restart) props["restart_s"] = rounded_json(*restart, 1);
  reports.m_analytics->track_event("voice_turn", props);
}

void report_mic_open(AudioReports& reports, std::string_view reason) {
  const std::uint64_t now = reports.m_data.clock().now_unix_ms();
  std::uint64_t expected = 0;
  // Succeeds only for the first failure of a run, so later failures keep the original time. With
  // failures at 100000, 104000 and 105500 ms, the lengths are 0, 4000 and 5500, and only the last
  // passes the 5000 ms limit.
  reports.m_mic_failing_since_ms.compare_exchange_strong(expected, now);
  const std::uint64_t since = reports.m_mic_failing_since_ms.load();
  // The wall clock can step back; the comparison then gives 0 instead of a wrapped, huge unsigned
  // length.
  const std::uint64_t failing = now > since ? now - since : 0;
  if (failing < kMicStallMs) return;
  // The exchange lets a single caller through per run, even if two failures are reported at once.
  if (reports.m_mic_open_stall_reported.exchange(true)) return;
  if (!reports.m_analytics) return;
  reports.m_analytics->track_stall("voice", "mic_open", failing, Json{{"recovered", false}});
  reports.m_analytics->track_error("voice", "mic_" + std::string(reason), true, Json::object());
}

}  // namespace lumo::voice::audio

namespace lumo::voice::audio {

void AudioRecordSink::voice_diag_event(std::string_view name, nlohmann::ordered_json properties) {
  // The qualified name is needed: inside the class the plain name finds this member, not the free
  // function.
  voice::voice_diag_event(m_diag, name, properties);
}

void AudioRecordSink::report_gate_close(TurnStats stats, std::string_view reason, std::uint8_t patience) {
  audio::report_gate_close(m_reports, stats, reason, patience);
}

}  // namespace lumo::voice::audio
