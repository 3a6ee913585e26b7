/*
 * Checks the speech gate's diagnostic records down to the exact JSON, key order included, and the
 * hand-over of a turn's statistics. judge_frames sends frames of one level through run_gate_block,
 * which counts them in the GateState; build_gate_period turns the counts into a record and starts
 * a new period; gate_diag_record adds the worker's fields and writes it to a sink. RecordingSink
 * keeps what was written for the test to read. Counters and statistics are emptied by the call
 * that takes them, so the order of calls matters.
 */
#include "voice/audio/GateRecords.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace lumo::voice::audio {
namespace {

using nlohmann::ordered_json;

// Keeps records and closes in the order they came. Names and reasons arrive as views and are
// copied into strings, since the text behind a view may be gone when the test looks.
struct RecordingSink final : GateRecordSink {
  void voice_diag_event(std::string_view name, ordered_json properties) override {
    records.emplace_back(std::string(name), std::move(properties));
  }
  void report_gate_close(TurnStats stats, std::string_view reason, std::uint8_t patience) override {
    closes.push_back({std::move(stats), std::string(reason), patience});
  }
  struct Close {
    TurnStats stats;
    std::string reason;
    std::uint8_t patience;
  };
  std::vector<std::pair<std::string, ordered_json>> records;
  std::vector<Close> closes;
};

TEST(GateRecords, RoundingIsHalfAwayFromZeroAndNonFiniteIsNull) {
  struct Row {
    double value;
    int places;
    std::string text;
  };
  // 0.125, 2.5 and 0.25-like fractions are exact in binary, so these are true halves: rounding to
  // even would give 0.12 and 2. Zero places still leaves a floating-point value, written 3.0. JSON
  // has no NaN or infinity, hence null.
  const Row rows[] = {
      {0.123456789, 5, "0.12346"}, {0.125, 2, "0.13"},      {-0.125, 2, "-0.13"},     {0.4567, 3, "0.457"},
      {0.00002, 5, "2e-05"},       {2.5, 0, "3.0"},          {-2.5, 0, "-3.0"},        {6.04, 1, "6.0"},
      {0.30000001, 4, "0.3"},      {std::nan(""), 3, "null"}, {std::numeric_limits<double>::infinity(), 1, "null"},
  };
  for (const Row& row : rows) EXPECT_EQ(rounded_json(row.value, row.places).dump(), row.text) << row.value;
}

// The index is the fraction times the count less one, then rounded: for three values 0.5 gives
// index 1, the middle one. An empty list has no index and gives null.
TEST(GateRecords, PercentilePicksTheNearestIndexOfTheSortedList) {
  std::vector<float> three = {0.3f, 0.1f, 0.2f};
  EXPECT_EQ(rms_percentile(three, 0.5).dump(), "0.2");
  EXPECT_EQ(three, (std::vector<float>{0.1f, 0.2f, 0.3f}));  // sorted in place
  EXPECT_EQ(rms_percentile(three, 0.95).dump(), "0.3");       // index 1.9 becomes 2
  std::vector<float> empty;
  EXPECT_TRUE(rms_percentile(empty, 0.5).is_null());
  std::vector<float> four = {0.4f, 0.1f, 0.3f, 0.2f};
  EXPECT_EQ(rms_percentile(four, 0.5).dump(), "0.3");  // index 1.5 becomes 2
}

TEST(GateRecords, GateOpenRecordKeysInOrder) {
  struct Row {
    GateOpening opening;
    bool canceller;
    bool speaker_recent;
    bool echo_aware;
    // 0 reads "quick", 1 "normal" and 2 "patient". The last row sends 9, which reads "patient"
    // too.
    std::uint8_t patience;
    std::uint8_t sensitivity;
    std::string line;
  };
  // The last field of the opening asks for the raw microphone, but it shows as "raw" just where
  // there is a canceller: the second row sets it without one and still reads "mic". With a
  // canceller and the flag off, the output was judged. The level is rounded to five places,
  // 0.123456 to 0.12346.
  const Row rows[] = {
      {{2, 0.0215f, false}, false, false, false, 1, 1,
       R"({"judged":"mic","run_frames":2,"rms":0.0215,"far":false,"speaker_rule":false,"sens":1,"wait":"normal"})"},
      // Without an in-process canceller the speaker rule can't have been in force.
      {{5, 0.123456f, true}, false, true, true, 0, 0,
       R"({"judged":"mic","run_frames":5,"rms":0.12346,"far":true,"speaker_rule":false,"sens":0,"wait":"quick"})"},
      {{8, 0.2f, false}, true, true, true, 2, 2,
       R"({"judged":"output","run_frames":8,"rms":0.2,"far":true,"speaker_rule":true,"sens":2,"wait":"patient"})"},
      {{2, 0.05f, true}, true, false, false, 9, 1,
       R"({"judged":"raw","run_frames":2,"rms":0.05,"far":false,"speaker_rule":false,"sens":1,"wait":"patient"})"},
  };
  for (const Row& row : rows) {
    RecordingSink sink;
    log_gate_event(row.opening, row.canceller, row.speaker_recent, row.echo_aware, row.patience, row.sensitivity,
                   sink);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].first, "gate_open");
    EXPECT_EQ(sink.records[0].second.dump(), row.line);
  }
}

// Runs frames of constant level through the energy gate.
void judge_frames(GateState& gate, std::size_t frames, float level, GateBlock inputs = {}) {
  std::vector<float> samples(frames * kGateFrameSamples, level);
  // The same samples serve as the cleaned output and as the signal to judge, so the level is the
  // same whichever one the gate looks at.
  inputs.output = samples;
  inputs.judge = samples;
  (void)run_gate_block(gate, inputs);  // only the counters matter here
}

TEST(GateRecords, PeriodicRecordOfAGateThatNeverHadTheInProcessCanceller) {
  // 3 quiet, 4 loud and 1 quiet frame make 8 output frames, 4 of them speech. The 95th percentile
  // of the 8 levels is at index 0.95 × 7 = 6.65, so 7, which is 0.1. No raw frame was judged, so
  // the raw percentiles are null.
  GateState gate;
  judge_frames(gate, 3, 0.001f);
  judge_frames(gate, 4, 0.1f);  // opens on the second of these
  judge_frames(gate, 1, 0.001f);
  const ordered_json record = build_gate_period(gate);
  EXPECT_EQ(record.dump(),
            R"({"frames_raw":0,"frames_output":8,"frames_far":0,"max_score":1.0,"frames_speech":4,)"
            R"("frames_quiet":4,"longest_speech_frames":4,"raw_rms_p50":null,"raw_rms_p95":null,)"
            R"("out_rms_p95":0.1,"leak":0.3})");
  // The period starts again, and an open turn's frames are counted as such.
  EXPECT_EQ(gate.period.frames_output, 0u);
  EXPECT_TRUE(gate.period.out_rms.empty());
  // One quiet frame didn't end the turn, and the record cleared the period's counters but not the
  // gate, so both frames count as open from the start.
  judge_frames(gate, 2, 0.1f);
  EXPECT_EQ(gate.period.frames_open, 2u);
  EXPECT_EQ(gate.period.frames_speech, 2u);
}

TEST(GateRecords, PeriodicRecordCountsRawFramesAndCarriesTheSpeechRun) {
  GateState gate;
  // With a settled canceller the echo tail decides which signal is judged: without it the 2 frames
  // count as raw, and with it the next 3 count as output.
  GateBlock raw_inputs;
  raw_inputs.canceller = CancellerStage::Settled;
  raw_inputs.canceller_id = 1;
  raw_inputs.echo_tail = false;  // the model judges the raw microphone
  judge_frames(gate, 2, 0.01f, raw_inputs);
  GateBlock far_inputs = raw_inputs;
  far_inputs.echo_tail = true;
  far_inputs.speaker_recent = true;
  judge_frames(gate, 3, 0.04f, far_inputs);  // judged output; speech-like, but the run needs 13
  const ordered_json first = build_gate_period(gate);
  EXPECT_EQ(first.dump(),
            R"({"frames_raw":2,"frames_output":3,"frames_far":3,"max_score":1.0,"frames_speech":3,)"
            R"("frames_quiet":2,"longest_speech_frames":3,"raw_rms_p50":0.01,"raw_rms_p95":0.01,)"
            R"("out_rms_p95":0.04,"leak":0.3})");
  // The run goes from 3 to 5, while the period's own speech count starts again and reaches 2.
  judge_frames(gate, 2, 0.04f, far_inputs);
  const ordered_json second = build_gate_period(gate);
  EXPECT_EQ(second["longest_speech_frames"], 5);  // the run went on across the record
  EXPECT_EQ(second["frames_speech"], 2);
}

TEST(GateRecords, PeriodicRecordKeepsAtMost4096Levels) {
  GateState gate;
  // The list of levels stops growing at 4096, which bounds its memory, but the frame counter goes
  // on to 5000. In so long a period the percentiles cover part of the frames.
  judge_frames(gate, 5000, 0.001f);
  EXPECT_EQ(gate.period.out_rms.size(), 4096u);
  EXPECT_EQ(gate.period.frames_output, 5000u);
}

TEST(GateRecords, WorkerFieldsCloseTheRecordAndResetItsCounters) {
  struct Row {
    TalkKeyPhase talk_key;
    std::optional<float> gain;
    EchoPathKind path;
    std::string tail;
  };
  // Without a gain the leveller counts as off and its gain is null. A gain is rounded to one
  // place, halves away from zero: 6.04 gives 6.0 and 0.25 gives 0.3.
  const Row rows[] = {
      {TalkKeyPhase::Up, std::nullopt, EchoPathKind::Off,
       R"("talk_key":"up","leveller":false,"leveller_gain_db":null,"path":"off","gate_events_closed":3})"},
      {TalkKeyPhase::Held, 6.04f, EchoPathKind::InProcess,
       R"("talk_key":"held","leveller":true,"leveller_gain_db":6.0,"path":"webrtc","gate_events_closed":3})"},
      {TalkKeyPhase::Preroll, 0.25f, EchoPathKind::System,
       R"("talk_key":"preroll","leveller":true,"leveller_gain_db":0.3,"path":"system_aec","gate_events_closed":3})"},
  };
  for (const Row& row : rows) {
    std::uint64_t start = 1000, stale = 4, muted = 2;
    RecordingSink sink;
    ordered_json record = ordered_json::object();
    record["frames_raw"] = 0;
    // The braces bind references to the three counters, so the call resets the test's own
    // variables. The length is 6500 - 1000 = 5500 ms, and start moves to 6500, so the next period
    // begins where this one ended.
    gate_diag_record({start, stale, muted, row.talk_key, row.gain, row.path, 3}, std::move(record), 6500, sink);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].first, "gate");
    EXPECT_EQ(sink.records[0].second.dump(),
              R"({"frames_raw":0,"ms":5500,"dropped_stale":4,"dropped_muted":2,)" + row.tail);
    EXPECT_EQ(start, 6500u);
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(muted, 0u);
  }
  // No record: nothing is written and the counters stay.
  std::uint64_t start = 1000, stale = 4, muted = 2;
  RecordingSink sink;
  gate_diag_record({start, stale, muted}, std::nullopt, 6500, sink);
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(stale, 4u);
}

TEST(GateRecords, CloseTakesThePublishedStatisticsOnce) {
  RecordingSink sink;
  // No gate has published to this slot. The close is reported all the same, with empty statistics.
  GateStatsSlot never;
  close_gate_stats(never, "other", 1, sink);
  ASSERT_EQ(sink.closes.size(), 1u);
  EXPECT_EQ(sink.closes[0].stats, TurnStats{});
  ASSERT_TRUE(never.stats);  // after the first take it holds an empty record

  GateState gate;
  judge_frames(gate, 5, 0.1f);
  ASSERT_TRUE(gate.open);
  // The gate opened on the second of 5 loud frames, so the opening run is 2 and all 5 count as
  // speech. This close takes the statistics; the next one on the same slot finds them empty, so a
  // turn isn't reported twice.
  close_gate_stats(*gate.stats_slot, "release", 2, sink);
  close_gate_stats(*gate.stats_slot, "mute", 0, sink);
  ASSERT_EQ(sink.closes.size(), 3u);
  EXPECT_EQ(sink.closes[1].reason, "release");
  EXPECT_EQ(sink.closes[1].patience, 2);
  EXPECT_TRUE(sink.closes[1].stats.open);
  EXPECT_EQ(sink.closes[1].stats.opening_run, 2u);
  EXPECT_EQ(sink.closes[1].stats.speech_frames, 5u);
  EXPECT_EQ(sink.closes[2].reason, "mute");
  EXPECT_EQ(sink.closes[2].stats, TurnStats{});
}

}  // namespace
}  // namespace lumo::voice::audio
