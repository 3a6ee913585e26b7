/*
 * Checks that a cost record turns the audio samples counted since the previous record into seconds
 * and starts the sample counts again, while the turn count goes on.
 */
#include "store/CostLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using nlohmann::ordered_json;

TEST(CostLog, RecordTakesTheAudioSinceThePreviousOne) {
  AudioCounters counters;
  counters.samples_sent = 16000;
  counters.samples_received = 24000;
  counters.turns = 3;
  const ordered_json usage = {{"totalTokenCount", 12}};
  auto record = build_cost_record(counters, "c1", "chat", "voice-model", false, usage, true);
  // The two directions have different rates: 16000 samples sent and 24000 received are one second
  // each.
  EXPECT_EQ(record.dump(),
            R"({"kind":"live","conn":"c1","sid":"chat","model":"voice-model","compression":false,"turn":3,)"
            R"("turn_complete":true,"up_s":1.0,"down_s":1.0,"usage":{"totalTokenCount":12}})");
  EXPECT_EQ(counters.samples_sent, 0u);
  EXPECT_EQ(counters.samples_received, 0u);
  EXPECT_EQ(counters.turns, 3u);

  // The same counters are used again without new audio, so zero seconds here prove that no sample
  // is billed twice.
  record = build_cost_record(counters, "c1", std::nullopt, "m", false, nullptr, false);
  EXPECT_EQ(record["up_s"], 0.0);
  EXPECT_EQ(record["down_s"], 0.0);
  EXPECT_TRUE(record["sid"].is_null());
}

TEST(CostLog, SecondsRoundToTwoDecimals) {
  struct Case {
    std::uint64_t sent;
    double up_s;
  };
  // 80 samples are exactly half a hundredth: halves round away from zero.
  const Case cases[] = {{8, 0.0}, {80, 0.01}, {24000, 1.5}, {16079, 1.0}, {16081, 1.01}};
  // 16079 / 16000 is just under 1.005 and gives 1.0, while 16081 / 16000 is just over it and gives
  // 1.01.
  for (const Case& c : cases) {
    AudioCounters counters;
    counters.samples_sent = c.sent;
    EXPECT_DOUBLE_EQ(
        build_cost_record(counters, "c", std::nullopt, "m", false, nullptr, false)["up_s"].get<double>(),
        c.up_s)
        << c.sent;
  }
}

}  // namespace
}  // namespace lumo::store
