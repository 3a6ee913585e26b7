// The daily voice use on its real file: what is added, when it is saved, and the 30 days' sums.
#include "voice/logs/VoicePaceFile.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace lumo::voice {
namespace {

constexpr std::uint64_t kPaceJan31 = 1'738'281'600'000;  // 2025-01-31 00:00 UTC
constexpr std::uint64_t kDay = 86'400'000;

class VoicePaceFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.path() / ".lumo" / "voice-pace.json"; }
  std::string stored() const { return std::filesystem::exists(file()) ? testing::read_text(file()) : ""; }

  testing::TempDir home;
  testing::FakeClock clock{kPaceJan31 + 12 * 3'600'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(VoicePaceFileTest, TalkIsSavedAtOnceAndOpenTimeOnceAMinuteHasGathered) {
  EXPECT_EQ(voice_pace(data), (records::VoicePaceTotals{0, 0, 0, 30}));
  add_talk_pace(data, 0, 0);
  add_talk_pace(data, -1, -2);
  EXPECT_FALSE(std::filesystem::exists(file()));
  add_talk_pace(data, -1, 5);
  EXPECT_EQ(stored(), R"({"2025-01-31":{"talk_credits":0.0,"talk_s":5.0,"open_s":0.0}})");

  add_open_seconds(data, 59);
  EXPECT_EQ(stored(), R"({"2025-01-31":{"talk_credits":0.0,"talk_s":5.0,"open_s":0.0}})");
  add_open_seconds(data, 1);
  EXPECT_EQ(stored(), R"({"2025-01-31":{"talk_credits":0.0,"talk_s":5.0,"open_s":60.0}})");
  add_open_seconds(data, 30);  // the count started again at the save
  EXPECT_EQ(voice_pace(data).open_s, 90);
  EXPECT_EQ(stored(), R"({"2025-01-31":{"talk_credits":0.0,"talk_s":5.0,"open_s":60.0}})");
}

TEST_F(VoicePaceFileTest, SumsCoverTodayAndThe29DaysBeforeItInUtcDays) {
  std::filesystem::create_directories(file().parent_path());
  testing::write_text(file(),
                      nlohmann::ordered_json{{"2025-01-01", {{"talk_credits", 100}, {"talk_s", 100}}},
                                             {"2025-01-02", {{"talk_credits", 1.2}, {"talk_s", 10}}},
                                             {"2025-01-31", {{"talk_credits", 0.03456}, {"talk_s", 0.5}}}}
                          .dump());
  // 2025-01-01 is 30 days before today: left out; 2025-01-02, 29 days before, counts.
  EXPECT_EQ(voice_pace(data), (records::VoicePaceTotals{1.235, 11, 0, 30}));
  // Just before and just after midnight UTC: two days.
  clock.set_wall(kPaceJan31 + kDay - 1);
  add_talk_pace(data, 1, 1);
  clock.set_wall(kPaceJan31 + kDay);
  add_talk_pace(data, 2, 2);
  const auto saved = nlohmann::json::parse(stored());
  EXPECT_FALSE(saved.contains("2025-01-01"));
  EXPECT_FALSE(saved.contains("2025-01-02"));  // past the window now
  EXPECT_EQ(saved["2025-01-31"]["talk_credits"], 1.03456);
  EXPECT_EQ(saved["2025-02-01"]["talk_credits"], 2);
}

TEST_F(VoicePaceFileTest, TheOpenTimeThreadReportsEveryTenSecondsAtMostThirty) {
  {
    OpenTimeTicker ticker(data);
    for (int i = 1; i <= 7; ++i) {
      // Each tick waits for the next ten seconds of the fake clock.
      clock.advance(std::chrono::seconds(10));
      EXPECT_TRUE(testing::eventually([&] { return voice_pace(data).open_s >= 10 * i; }));
    }
    EXPECT_EQ(voice_pace(data).open_s, 70);
    // A machine that slept for an hour adds 30 seconds.
    clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(testing::eventually([&] { return voice_pace(data).open_s >= 100; }));
    EXPECT_EQ(voice_pace(data).open_s, 100);
  }
  EXPECT_TRUE(std::filesystem::exists(file()));  // 60 seconds gathered: saved
}

}  // namespace
}  // namespace lumo::voice
