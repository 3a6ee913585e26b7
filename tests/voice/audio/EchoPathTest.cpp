/*
 * Checks the text and JSON that describe echo handling: the echo path record, the verdict on a
 * reply's playback, the speaker lag floor and the echo timing line. The first test drives one
 * EchoPathState through reset_echo_path and several echo_path_record calls; some figures are taken
 * by the record that shows them, so the order of calls matters. Device labels reach that state
 * from a job on the diagnostics writer. The other tests compare tables of inputs with exact
 * results, so a change of wording or rounding shows up here.
 */
#include "voice/audio/EchoPath.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerFigures.h"
#include "voice/audio/SpeakerPlayback.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace lumo::voice::audio {
namespace {

TEST(EchoPath, RecordAfterResetShowsPlaceholdersAndTheLabellingJobFillsThem) {
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  // Kept in an optional so that the test can destroy it midway, which is how it waits for the
  // labelling job.
  std::optional<VoiceDiagnostics> diag{std::in_place, data};
  EchoPathState state;
  state.echo_delay_ms.store(42);
  state.turn_gaps.store(3);
  // The labelling runs on the diagnostics writer; it waits here until the first record is made.
  std::promise<void> first_record;
  // A shared_future can be copied, and so can a lambda that captures it; std::function refuses a
  // callable that can't be copied, as a lambda holding a plain future would be.
  std::shared_future<void> made = first_record.get_future().share();
  reset_echo_path(state, EchoPathKind::InProcess, "VirtualMic", "TestSpeaker", false, true, *diag,
                  [made](EchoPathState& s, const std::string& mic, const std::string& speaker) {
                    made.wait();
                    // This runs on the writer's thread while the test's thread may be making a
                    // record, so the two strings are written under the labels' lock.
                    std::lock_guard held(s.labels_lock);
                    s.mic_label = "usb:" + mic;
                    s.speaker_label = "pci:" + speaker;
                  });
  const auto record = echo_path_record(state, 30, 23, 0);
  // The dump compares key order as well as values. The delay of 42 stored before the reset comes
  // out as null, so the reset clears it, while the 3 turn gaps outlive it.
  EXPECT_EQ(record.dump(),
            R"({"path":"webrtc","mic":"…","speaker":"…","clock_drift":true,"lag_ms":30,"lag_measured_ms":23,)"
            R"("lag_floor_ms":0,"aec_delay_ms":null,"erl_db":null,"erle_db":null,"residual_echo_likelihood":null,)"
            R"("residual_rms":null,"transparent":"hmm","aec_frame_max_ms":0.0,"queue_drops":0,"turn_gaps":3})");
  // Has to come before diag.reset(): the job is waiting on this promise, and the reset waits for
  // the job.
  first_record.set_value();
  diag.reset();  // the writer finishes the queued labelling
  state.echo_delay_ms.store(64);
  // Stored as an integer in tenths of a dB: 183 reads 18.3. The residual level below is in steps
  // of 0.00001, so 1234 reads 0.01234, and 1500 µs reads 1.5 ms.
  state.echo_return_loss_enhancement.store(183);
  state.residual_level.store(1234);
  state.slowest_frame_us.store(1500);
  const auto second = echo_path_record(state, 30, 23, 0);
  EXPECT_EQ(second["mic"], "usb:VirtualMic");
  EXPECT_EQ(second["speaker"], "pci:TestSpeaker");
  EXPECT_EQ(second["aec_delay_ms"], 64.0);
  EXPECT_DOUBLE_EQ(second["erle_db"].get<double>(), 18.3);
  EXPECT_DOUBLE_EQ(second["residual_rms"].get<double>(), 0.01234);
  EXPECT_EQ(second["aec_frame_max_ms"], 1.5);
  EXPECT_EQ(second["turn_gaps"], 0) << "taken by the record before";
  // Nothing was stored since the second record, which took the slowest frame time, so the maximum
  // is back at 0.
  const auto third = echo_path_record(state, 30, 23, 0);
  EXPECT_EQ(third["aec_frame_max_ms"], 0.0);

  struct Row {
    EchoPathKind path;
    bool transparent;
    const char* word;
    const char* transparent_word;
  };
  // The transparent flag shows for the in-process path alone: true reads "disabled", false read
  // "hmm" above. The other two paths say "n/a", even Off with the flag set.
  const Row rows[] = {{EchoPathKind::System, false, "system_aec", "n/a"},
                      {EchoPathKind::Off, true, "off", "n/a"},
                      {EchoPathKind::InProcess, true, "webrtc", "disabled"}};
  for (const Row& row : rows) {
    VoiceDiagnostics quiet(data);
    reset_echo_path(state, row.path, "m", "s", row.transparent, false, quiet, {});
    const auto r = echo_path_record(state, 0, 0, 0);
    EXPECT_EQ(r["path"], row.word);
    EXPECT_EQ(r["transparent"], row.transparent_word);
  }
}

TEST(EchoPath, PlaybackLineVerdicts) {
  // Each figure has its own rounding: 3240 ms becomes 3.2 s, 2.6 ms becomes 3, 0.26 ms becomes 0.3
  // and the edge 0.456 becomes 0.46. Faded edges are reported but don't spoil the verdict.
  PlaybackReport clean;
  clean.played_ms = 3240;
  clean.smallest_backlog_ms = 120;
  clean.largest_backlog_ms = 480;
  clean.worst_late_callback_ms = 2.6;
  clean.worst_slow_frame_ms = 0.26;
  clean.loudest_edge = 0.456f;
  clean.edges_faded = 2;
  EXPECT_EQ(playback_report_line(clean),
            "reply played 3.2 s · queue 120–480 ms · gaps 0 (0 ms, longest 0 ms) · late chunks 0 · late callbacks 0 "
            "(worst 3 ms) · lock misses 0 · edges faded 2 (loudest 0.46) · dropped 0 ms · echo ref dropped 0 ms, slow "
            "frames 0 (worst 0.3 ms) · clean");
  struct Row {
    std::uint32_t gaps;
    std::uint32_t late_callbacks;
    std::uint32_t lock_misses;
    std::uint64_t dropped_ms;
    const char* verdict;
  };
  // The reasons are joined in a fixed order: gaps, late thread, lock misses, dropped audio. A
  // count of one is enough to name a reason.
  const Row rows[] = {
      {2, 0, 1, 0, "SUSPECT: gaps (audio came late), lock misses"},
      {0, 1, 0, 0, "SUSPECT: late audio thread"},
      {1, 1, 1, 40, "SUSPECT: gaps (audio came late), late audio thread, lock misses, dropped audio"},
  };
  for (const Row& row : rows) {
    PlaybackReport report;
    report.gaps = row.gaps;
    report.late_callbacks = row.late_callbacks;
    report.lock_misses = row.lock_misses;
    report.dropped_ms = row.dropped_ms;
    const std::string line = playback_report_line(report);
    EXPECT_TRUE(line.ends_with(std::string(" · ") + row.verdict)) << line;
    // With no backlog figures set, the queue range is a dash instead of two numbers.
    EXPECT_TRUE(line.starts_with("reply played 0.0 s · queue - · ")) << line;
  }
}

TEST(EchoPath, SpeakerFigures) {
  struct Row {
    std::optional<platform::AudioEndpointProps> props;
    std::uint64_t floor;
  };
  // Form factor 9 gives 100 ms even for BTHENUM, which gets 250 ms with form factor 3. Letter case
  // in the enumerator doesn't matter, and an endpoint without properties gets no floor.
  const Row rows[] = {
      {platform::AudioEndpointProps{.enumerator = "bthenum", .jack_subtype = {}, .form_factor = 3}, 250},
      {platform::AudioEndpointProps{.enumerator = "BTHHFENUM", .jack_subtype = {}, .form_factor = 5}, 0},
      {platform::AudioEndpointProps{.enumerator = "HDAUDIO", .jack_subtype = {}, .form_factor = 9}, 100},
      {platform::AudioEndpointProps{.enumerator = "BTHENUM", .jack_subtype = {}, .form_factor = 9}, 100},
      {platform::AudioEndpointProps{.enumerator = "USB", .jack_subtype = {}, .form_factor = 1}, 0},
      {std::nullopt, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(speaker_lag_floor(row.props), row.floor);

  SpeakerLag lag;
  lag.lag_ms.store(250);
  lag.floor_ms.store(250);
  // The reference is held back by 100 ms less than the lag in both cases: 250 gives 150, and 100
  // gives 0. A canceller delay not stored yet reads "not yet", not a number.
  EXPECT_EQ(echo_timing_status_line(lag),
            "speaker lag 250 ms (its clock 0 ms, floor 250 ms) · canceller delay not yet · reference held back 150 ms");
  lag.lag_ms.store(100);
  lag.floor_ms.store(100);
  lag.measured_ms.store(37);
  lag.canceller_delay_ms.store(48);
  EXPECT_EQ(echo_timing_status_line(lag),
            "speaker lag 100 ms (its clock 37 ms, floor 100 ms) · canceller delay 48 ms · reference held back 0 ms");

}

}  // namespace
}  // namespace lumo::voice::audio
