// Three reports about the user's side of a voice conversation: the barge-in record (the user's
// speech cut into the voice's own), the report of each user turn the speech gate closes, and the
// report of a microphone that keeps failing to open. They go to the voice diagnostics log and to
// the analytics; none changes what the audio pipeline does. The gate's records reach the log and
// these reports through AudioRecordSink.
#pragma once

#include "base/Clock.h"
#include "voice/audio/EchoPathKind.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/SpeechGate.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::voice {
class VoiceDiagnostics;
}

namespace lumo::voice::audio {

// The reports' shared values, owned by the application for the program's life: the barge-in
// counter, the times that tie one user turn to the next, the talk seconds for the usage
// figures, and the run of failed microphone opens.
class AudioReports {
 public:
  // `analytics` is none in a program without analytics; every reference must outlive this.
  AudioReports(VoiceDiagnostics& diag, backend::AnalyticsQueue* analytics, const platform::DataFolder& data);

  // A user turn reaches the voice (its activity start): the time since the last close for a
  // pause, when under 2 s, is kept for the turn's report, and the turn's start.
  void note_user_turn_start(bool barge_in);
  // The microphone opened: a later failure starts a new run of failures.
  void note_mic_opened();

 private:
  friend void echo_diag_report(AudioReports& reports, const BargeDiag& measures, std::optional<std::uint64_t> since_ms,
                               bool erle_known, double erle_db, std::uint8_t sensitivity, EchoPathKind path);
  friend void report_gate_close(AudioReports& reports, const TurnStats& stats, std::string_view reason,
                                std::uint8_t patience);
  friend void report_mic_open(AudioReports& reports, std::string_view reason);

  struct TurnStart {
    base::MonoTime at;
    bool barge_in = false;
  };

  VoiceDiagnostics& m_diag;
  backend::AnalyticsQueue* m_analytics;
  const platform::DataFolder& m_data;
  std::atomic<std::uint64_t> m_barge_in_count{0};
  std::mutex m_turn_lock;
  std::optional<base::MonoTime> m_last_pause_close;  // under m_turn_lock
  std::optional<TurnStart> m_user_turn_start;         // under m_turn_lock
  std::optional<double> m_pending_restart_s;          // under m_turn_lock
  std::atomic<std::uint64_t> m_mic_failing_since_ms{0};
  std::atomic<bool> m_mic_open_stall_reported{false};
};

// The "barge_in" record of a barge-in the gate measured (`since_ms`: since the speaker last
// played audible sound; `sensitivity`: the gate's interrupt sensitivity; `path`: the canceller it
// was heard through). It closes the barge-in episode still counting words and starts a new one.
void echo_diag_report(AudioReports& reports, const BargeDiag& measures, std::optional<std::uint64_t> since_ms,
                      bool erle_known, double erle_db, std::uint8_t sensitivity, EchoPathKind path);

// The "gate_close" record of a closed user turn ("pause", "mute", "release", "no_writer", or any
// other reason, recorded as "mic_lost"), and while analytics run the turn's "voice_turn" event.
// `patience` is the pause-wait setting: 0 quick, 1 normal, 2 patient. The wait is the quiet run
// that closed the turn for a pause, else the patience the gate would have waited.
void report_gate_close(AudioReports& reports, const TurnStats& stats, std::string_view reason, std::uint8_t patience);

// A failed open of the microphone for `reason`: once the microphone has failed for 5 s, one stall
// and one error event for the run of failures.
void report_mic_open(AudioReports& reports, std::string_view reason);

// Where the speech gate's records go in the program: the voice diagnostics log, and the gate-close
// report above.
class AudioRecordSink final : public GateRecordSink {
 public:
  AudioRecordSink(VoiceDiagnostics& diag, AudioReports& reports) : m_diag(diag), m_reports(reports) {}
  void voice_diag_event(std::string_view name, nlohmann::ordered_json properties) override;
  void report_gate_close(TurnStats stats, std::string_view reason, std::uint8_t patience) override;

 private:
  VoiceDiagnostics& m_diag;
  AudioReports& m_reports;
};

}  // namespace lumo::voice::audio
