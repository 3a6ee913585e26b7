/*
 * Checks what is reported about the user's turns, a failing microphone and barge-ins, both as
 * lines in the diagnostics file and as queued analytics events. AudioReports keeps state between
 * the calls, such as the start of the turn and how long the microphone has been failing, so the
 * order of the calls matters. The fake clock supplies the durations. The lines are read back once
 * the diagnostics writer has been ended, so a test makes its reports first and calls records()
 * last.
 */
#include "voice/audio/AudioReports.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "voice/logs/VoiceDiagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::voice::audio {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::TempDir;
using namespace std::chrono_literals;

class AudioReportsTest : public ::testing::Test {
 protected:
  // The records of one event name, without their time, once everything queued is written.
  std::vector<Json> records(std::string_view name) {
    // Destroying the writer gets everything queued into the file. The reports still refer to it,
    // so nothing may be reported after the first call; calling records() again is fine and just
    // rereads the file.
    diag.reset();
    std::vector<Json> found;
    std::ifstream in(home / ".lumo" / "voice-diag.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json record = Json::parse(line);
      if (record["ev"] != name) continue;
      // The time would differ and the name is already known; without them the rest can be compared
      // as exact text.
      record.erase("t");
      record.erase("ev");
      found.push_back(record);
    }
    return found;
  }
  std::vector<backend::AnalyticsEvent> events(std::string_view name) const {
    std::vector<backend::AnalyticsEvent> found;
    for (const auto& event : analytics.queued())
      if (event.name == name) found.push_back(event);
    return found;
  }
  AudioReports& reports() { return *audio; }

  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  // Optional so that records() can end it early. It is declared before audio, which refers to it.
  std::optional<VoiceDiagnostics> diag{std::in_place, data};
  std::optional<AudioReports> audio{std::in_place, *diag, &analytics, data};
};

TEST_F(AudioReportsTest, GateCloseRecordsTakeTheWaitFromThePatienceTable) {
  struct Row {
    std::string_view reason;
    std::uint8_t patience;
    std::uint32_t speech_frames;
    std::uint32_t hang_frames;
    std::string_view end;
    std::uint32_t reported;
  };
  // A pause that measured its own quiet reports it (17); with 0 the wait is looked up by patience
  // and length of speech. A mute reports the looked-up 56 even if 17 was measured. At patience 0,
  // 62 and 63 frames lie on either side of a step, 19 against 42. A patience of 7 counts as
  // "patient", and the reason "other" is written as "mic_lost".
  const Row rows[] = {
      {"pause", 1, 100, 17, "pause", 17},   {"mute", 1, 100, 0, "mute", 56},
      {"mute", 1, 100, 17, "mute", 56},     {"pause", 0, 62, 0, "pause", 19},
      {"release", 0, 63, 0, "release", 42}, {"no_writer", 0, 250, 0, "no_writer", 52},
      {"other", 2, 10, 0, "mic_lost", 31},  {"mic_lost", 2, 249, 0, "mic_lost", 72},
      {"pause", 7, 400, 0, "pause", 88},
  };
  for (const Row& row : rows) {
    TurnStats stats;
    stats.speech_frames = row.speech_frames;
    stats.end_quiet = row.hang_frames;
    report_gate_close(reports(), stats, row.reason, row.patience);
  }
  std::vector<Json> written = records("gate_close");
  ASSERT_EQ(written.size(), std::size(rows));
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i]["end"], rows[i].end) << i;
    EXPECT_EQ(written[i]["hang_frames"], rows[i].reported) << i;
  }
  // With no scored frames the mean scores are null instead of the result of a division by zero.
  EXPECT_EQ(written[0].dump(),
            R"({"end":"pause","speech_frames":100,"hang_frames":17,"wait":"normal","pauses":0,"mean_score":null,)"
            R"("lowest_1s_score":null,"end_quiet_frames":0,"end_quiet_mean_score":null,"end_quiet_max_score":null,)"
            R"("held":false})");
  EXPECT_EQ(written[8]["wait"], "patient");
}

TEST_F(AudioReportsTest, AGateCloseReportsScoresAndTheTurnToAnalytics) {
  reports().note_user_turn_start(true);
  clock.advance(3'200ms);
  TurnStats stats;
  // A frame lasts 32 ms, as 100 frames of speech come out as 3.2 s. The longest pause of 40 frames
  // is 1.28 s, reported as 1.3.
  stats.pauses = {12, 40};
  stats.speech_before_pause = {20, 60};
  stats.lowest_window_mean = 0.61234F;
  stats.probability_sum = 70.0F;
  stats.frames = 100;
  stats.end_quiet_frames = 4;
  stats.quiet_probability_sum = 0.5F;
  stats.quiet_probability_max = 0.2468F;
  stats.speech_frames = 100;
  stats.end_quiet = 24;
  stats.talk_key_used = true;
  // Through the sink the gate writes its records to.
  AudioRecordSink sink(*diag, reports());
  sink.report_gate_close(stats, "pause", 1);
  // Talking again 1.26 s after the pause: the next turn's event carries the restart.
  clock.advance(1'260ms);
  reports().note_user_turn_start(false);
  clock.advance(400s);
  report_gate_close(reports(), TurnStats{}, "odd", 0);
  // No turn start known: the record, but no event.
  report_gate_close(reports(), TurnStats{}, "mute", 0);

  std::vector<Json> written = records("gate_close");
  ASSERT_EQ(written.size(), 3U);
  // The means are 70 / 100 = 0.7 and 0.5 / 4 = 0.125; scores are rounded to three decimals, so
  // 0.61234 becomes 0.612 and 0.2468 becomes 0.247.
  EXPECT_EQ(written[0].dump(),
            R"({"end":"pause","speech_frames":100,"hang_frames":24,"wait":"normal","pauses":2,"mean_score":0.7,)"
            R"("lowest_1s_score":0.612,"end_quiet_frames":4,"end_quiet_mean_score":0.125,"end_quiet_max_score":0.247,)"
            R"("held":true})");
  EXPECT_EQ(written[1]["end"], "mic_lost");

  auto turns = events("voice_turn");
  ASSERT_EQ(turns.size(), 2U);
  EXPECT_EQ(turns[0].props,
            R"({"speech_s":3.2,"end":"pause","pauses":2,"longest_pause_s":1.3,"wait":"normal","held":true,)"
            R"("user_s":3.2,"barge_in":true,"mode":"session"})");
  // The turn lasted 400 s but is reported as 300, the upper limit. The event keeps the unknown
  // reason "odd", which the diagnostics record above turned into "mic_lost".
  EXPECT_EQ(turns[1].props,
            R"({"speech_s":0.0,"end":"odd","pauses":0,"longest_pause_s":0.0,"wait":"quick","held":false,)"
            R"("user_s":300.0,"barge_in":false,"mode":"session","restart_s":1.3})");
  // The turns' seconds go to the usage figures' talk time, taken by the next usage event.
  analytics.usage_tick(30);
  analytics.flush_app_usage();
  auto usage = events("app_usage");
  ASSERT_EQ(usage.size(), 1U);
  // Adds up the turns as reported, the limit included: 3.2 + 300.0 = 303.2.
  EXPECT_EQ(Json::parse(usage[0].props)["talk_s"], 303.2);
}

TEST_F(AudioReportsTest, WithAnalyticsOffOnlyTheRecordIsWritten) {
  (void)analytics.set_analytics_enabled(false);
  // Gives the turn a known start, so the missing event can only come from analytics being off.
  reports().note_user_turn_start(false);
  report_gate_close(reports(), TurnStats{}, "pause", 1);
  EXPECT_EQ(records("gate_close").size(), 1U);
  EXPECT_TRUE(analytics.queued().empty());
}

// The run is timed from its first failure: 2 s is too short, and at 6 s the stall is reported with
// after_ms 6000. The failure at 16 s adds nothing, since this run has been reported.
TEST_F(AudioReportsTest, AMicrophoneFailingFor5SecondsIsReportedOncePerRun) {
  report_mic_open(reports(), "busy");
  clock.advance(2s);
  report_mic_open(reports(), "busy");
  EXPECT_TRUE(events("stall").empty());
  clock.advance(4s);
  report_mic_open(reports(), "busy");
  clock.advance(10s);
  report_mic_open(reports(), "busy");
  auto stalls = events("stall");
  ASSERT_EQ(stalls.size(), 1U);
  EXPECT_EQ(stalls[0].props, R"({"area":"voice","what":"mic_open","after_ms":6000,"recovered":false})");
  auto errors = events("error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0].props, ::testing::HasSubstr(R"("area":"voice","code":"mic_busy","fatal":true)"));

  // An opened microphone ends the run, so the next failures are timed afresh. Exactly 5 s is
  // already enough for a report.
  reports().note_mic_opened();
  report_mic_open(reports(), "gone");
  clock.advance(5s);
  report_mic_open(reports(), "gone");
  EXPECT_EQ(events("stall").size(), 2U);
}

TEST_F(AudioReportsTest, BargeInsTakeTheNextIdAndCloseTheEpisodeBefore) {
  // The levels have more digits than the record keeps: they are rounded to five decimals, so
  // 0.0123456 becomes 0.01235 and 0.001234567 becomes 0.00123.
  BargeDiag measures{.raw_level_present = 1,
                     .raw_level = 0.0123456F,
                     .onset_ms = 96,
                     .onset_level = 0.05F,
                     .expected_residual_level = 0.001234567F,
                     .reference_level = 0.2F,
                     .lead_in_ms = 64,
                     .lead_in_over_residual = 2,
                     .lead_in_speech_frames = 1,
                     .strong_frames = 5,
                     .speaker_rule = true,
                     .warm_up = false};
  echo_diag_report(reports(), measures, 250, true, 21.26, 1, EchoPathKind::InProcess);
  log_user_turn_start(*diag, clock.now_unix_ms());
  add_barge_words(*diag, 3, clock.now_unix_ms());
  // Leaves out what the first call had: the level is set but not marked as present, there is no
  // time since the last audio, and the echo figure is not a number. All three must come out as
  // null.
  echo_diag_report(reports(), BargeDiag{.raw_level = 0.5F}, std::nullopt, true, std::nan(""), 2,
                   EchoPathKind::System);

  std::vector<Json> barges = records("barge_in");
  ASSERT_EQ(barges.size(), 2U);
  EXPECT_EQ(barges[0].dump(),
            R"({"raw_rms":0.01235,"strong_frames":5,"erle_db":21.3,"since_lumo_audio_ms":250,"onset_ms":96,)"
            R"("onset_rms":0.05,"expected_residual_rms":0.00123,"ref_rms":0.2,"rule":"speaker","warm_up":false,)"
            R"("lead_in_ms":64,"lead_in_over_residual":2,"lead_in_speech_frames":1,"sens":1,"path":"webrtc","id":0})");
  EXPECT_EQ(barges[1]["raw_rms"], nullptr);
  EXPECT_EQ(barges[1]["erle_db"], nullptr);
  EXPECT_EQ(barges[1]["since_lumo_audio_ms"], nullptr);
  EXPECT_EQ(barges[1]["rule"], "onset_params");
  EXPECT_EQ(barges[1]["path"], "system_aec");
  EXPECT_EQ(barges[1]["id"], 1);
  std::vector<Json> words = records("barge_words");
  ASSERT_EQ(words.size(), 1U);
  // The three words belong to the first barge-in, id 0. The second had no words and leaves no such
  // record.
  EXPECT_EQ(words[0].dump(), R"({"id":0,"turn":1,"words":3,"echo_suspect":false})");
}

}  // namespace
}  // namespace lumo::voice::audio
