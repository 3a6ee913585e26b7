// The voice log on real day files: appends and their keys, a line torn by a crash, pages,
// searches, local days, the last days whole and clearing.
#include "voice/logs/VoiceLogRead.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/VoiceLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::voice {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::uint64_t kLogJan31 = 1'738'281'600'000;  // 2025-01-31 00:00 UTC
constexpr std::uint64_t kHourMs = 3'600'000;

class VoiceLogReadTest : public ::testing::Test {
 protected:
  std::optional<Json> say(std::string_view role, std::string_view text,
                          std::optional<std::string> target = {}) {
    return platform::append_voice_log(data, role, text, target, std::nullopt);
  }
  std::filesystem::path day_file(std::string_view day) const {
    return home.path() / ".lumo" / "voice" / (std::string(day) + ".jsonl");
  }
  std::vector<std::string> texts(const Json& page) const {
    std::vector<std::string> out;
    for (const Json& row : page["rows"])
      out.push_back(row.value("text", std::string("?")));
    return out;
  }
  Json page(VoiceLogRequest request, std::uint64_t n) { return page_voice_log(data, request, n); }
  static VoiceLogRequest before(std::string key) {
    return {VoiceLogRequest::Kind::Before, std::move(key), 0};
  }
  static VoiceLogRequest after(std::string key) { return {VoiceLogRequest::Kind::After, std::move(key), 0}; }
  static VoiceLogRequest around(std::string key) {
    return {VoiceLogRequest::Kind::Around, std::move(key), 0};
  }
  static VoiceLogRequest from(std::uint64_t ts) { return {VoiceLogRequest::Kind::FromTs, {}, ts}; }

  testing::TempDir home;
  testing::FakeClock clock{kLogJan31 + 10 * kHourMs};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(VoiceLogReadTest, AppendsKeepTrimmedTextAndKeyEachLineWhereItLies) {
  EXPECT_FALSE(say("user", " \n\t "));
  EXPECT_FALSE(std::filesystem::exists(day_file("2025-01-31")));
  const Json first = *say("user", "  hi ", std::string(" "));
  EXPECT_EQ(first.dump(), R"({"ts":1738317600000,"role":"user","text":"hi","k":"2025-01-31:00000"})");
  const Json second = *say("request", "fix it", std::string(" proj › ws › Fix "));
  EXPECT_EQ(second["target"], " proj › ws › Fix ");
  EXPECT_EQ(second["k"], "2025-01-31:00001");
  // "k" is never written to the file.
  EXPECT_EQ(testing::read_text(day_file("2025-01-31")),
            R"({"ts":1738317600000,"role":"user","text":"hi"})"
            "\n"
            R"({"ts":1738317600000,"role":"request","text":"fix it","target":" proj › ws › Fix "})"
            "\n");
}

TEST_F(VoiceLogReadTest, ATornLastLineIsEndedBeforeTheNextAppendAndSkippedByReaders) {
  say("user", "one");
  // A crash cut the second entry short: no line end after it.
  {
    std::ofstream file(day_file("2025-01-31"), std::ios::app);
    file << R"({"ts":1738317600000,"role":"lumo","te)";
  }
  const Json third = *say("lumo", "three");
  EXPECT_EQ(third["k"], "2025-01-31:00002");
  const std::string text = testing::read_text(day_file("2025-01-31"));
  EXPECT_THAT(text,
              ::testing::EndsWith("\"te\n{\"ts\":1738317600000,\"role\":\"lumo\",\"text\":\"three\"}\n"));

  const Json latest = page({}, 100);
  EXPECT_EQ(texts(latest), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(latest["rows"][1]["k"], "2025-01-31:00002");
  EXPECT_EQ(search_voice_log(data, "THREE", 10).total, 1u);
  EXPECT_EQ(texts(page(before("2025-01-31:00002"), 10)), (std::vector<std::string>{"one"}));
}

// An entry the day file can't take (a full disk; here a folder stands in the file's place) is
// given without a key: the key it would have had is the next written line's, and the windows,
// which know each row by its key, would take that line for this entry and never show it.
TEST_F(VoiceLogReadTest, AnEntryTheFileCantTakeHasNoKeyOfALineWrittenLater) {
  say("user", "one");
  const std::filesystem::path file = day_file("2025-01-31");
  const std::filesystem::path aside = home.path() / "aside.jsonl";
  std::filesystem::rename(file, aside);
  std::filesystem::create_directory(file);
  const Json lost = *say("user", "not written");
  EXPECT_EQ(lost["text"], "not written");
  EXPECT_FALSE(lost.contains("k")) << lost.dump();

  std::filesystem::remove(file);
  std::filesystem::rename(aside, file);
  EXPECT_EQ((*say("user", "two"))["k"], "2025-01-31:00001");
  EXPECT_EQ(texts(page({}, 10)), (std::vector<std::string>{"one", "two"}));
}

TEST_F(VoiceLogReadTest, EntriesFallOnTheirUtcDayAcrossMidnight) {
  clock.set_wall(kLogJan31 + 24 * kHourMs - 1);
  say("user", "late");
  clock.set_wall(kLogJan31 + 24 * kHourMs);
  EXPECT_EQ((*say("user", "early"))["k"], "2025-02-01:00000");
  EXPECT_TRUE(std::filesystem::exists(day_file("2025-01-31")));
  EXPECT_TRUE(std::filesystem::exists(day_file("2025-02-01")));
  // Pages cross the day files in order.
  EXPECT_EQ(texts(page({}, 10)), (std::vector<std::string>{"late", "early"}));
  EXPECT_EQ(texts(page(after("2025-01-31:00000"), 10)), (std::vector<std::string>{"early"}));
  EXPECT_EQ(voice_log_days(data, 0), (std::vector<std::string>{"2025-01-31", "2025-02-01"}));
  // 5 hours west of UTC both fall on the 31st; 1 hour east, both on the 1st.
  EXPECT_EQ(voice_log_days(data, -300), (std::vector<std::string>{"2025-01-31"}));
  EXPECT_EQ(voice_log_days(data, 60), (std::vector<std::string>{"2025-02-01"}));
}

// The page gives its offset now; an entry made under summer time falls on the day its own clock
// gave it, though it is winter now.
TEST_F(VoiceLogReadTest, AnEntryFromTheOtherSideOfAClockChangeKeepsItsDay) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  clock.set_wall(kLogJan31 + 22 * kHourMs + 30 * 60'000);  // 23:30 on 31 January in Berlin
  say("user", "winter");
  clock.set_wall(1'751'322'600'000);  // 2025-06-30 22:30 UTC: 00:30 on 1 July in Berlin
  say("user", "summer");
  clock.set_wall(1'766'000'000'000);  // December, an hour ahead of UTC again
  EXPECT_EQ(voice_log_days(data, 60), (std::vector<std::string>{"2025-01-31", "2025-07-01"}));
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(VoiceLogReadTest, PagesBeforeAfterAroundAndFromATime) {
  // Three days of entries, with lines no reader takes between them.
  std::vector<std::string> keys;
  for (int day = 0; day < 3; ++day) {
    clock.set_wall(kLogJan31 + day * 24 * kHourMs + kHourMs);
    for (int i = 0; i < 4; ++i) {
      keys.push_back((*say("user", "d" + std::to_string(day) + "e" + std::to_string(i)))["k"]);
      clock.advance(std::chrono::minutes(1));
    }
  }
  {
    std::ofstream file(day_file("2025-02-01"), std::ios::app);
    file << "\nnot json\n[1]\n";
  }
  std::ofstream(home.path() / ".lumo" / "voice" / "notes.txt") << "x";

  Json latest = page({}, 3);
  EXPECT_EQ(texts(latest), (std::vector<std::string>{"d2e1", "d2e2", "d2e3"}));
  EXPECT_EQ(latest["has_before"], true);
  EXPECT_EQ(latest["has_after"], false);
  EXPECT_EQ(page({}, 0)["rows"].size(), 1u);
  EXPECT_EQ(page({}, 5000)["rows"].size(), 12u);

  Json older = page(before(keys[1]), 100);  // before the first day's second entry
  EXPECT_EQ(texts(older), (std::vector<std::string>{"d0e0"}));
  EXPECT_EQ(older["has_before"], false);
  EXPECT_EQ(older["has_after"], true);
  Json edge = page(before(keys[0]), 100);
  EXPECT_EQ(edge["rows"], Json::array());
  EXPECT_EQ(edge["has_before"], false);
  EXPECT_EQ(edge["has_after"], true);
  Json crossing = page(after(keys[2]), 3);  // into the next day
  EXPECT_EQ(texts(crossing), (std::vector<std::string>{"d0e3", "d1e0", "d1e1"}));
  EXPECT_EQ(crossing["has_before"], true);
  EXPECT_EQ(crossing["has_after"], true);
  Json newest = page(after(keys.back()), 3);
  EXPECT_EQ(newest["rows"], Json::array());
  EXPECT_EQ(newest["has_before"], true);
  EXPECT_EQ(newest["has_after"], false);

  // Around: half before, the keyed entry first of the rest.
  Json middle = page(around(keys[6]), 4);
  EXPECT_EQ(texts(middle), (std::vector<std::string>{"d1e0", "d1e1", "d1e2", "d1e3"}));
  EXPECT_EQ(middle["has_before"], true);
  EXPECT_EQ(middle["has_after"], true);
  Json early = page(around(keys[2]), 10);  // only 2 before it
  EXPECT_EQ(texts(early), (std::vector<std::string>{"d0e0", "d0e1", "d0e2", "d0e3", "d1e0", "d1e1", "d1e2",
                                                    "d1e3", "d2e0", "d2e1"}));

  Json morning = page(from(kLogJan31 + 24 * kHourMs), 2);  // the second day's midnight
  EXPECT_EQ(texts(morning), (std::vector<std::string>{"d1e0", "d1e1"}));
  EXPECT_EQ(morning["has_before"], true);
  EXPECT_EQ(morning["has_after"], true);
  EXPECT_EQ(page(from(kLogJan31 + 100 * 24 * kHourMs), 3), page({}, 3));

  for (const char* bad : {"2025-01-31", "2025-01-31:", "2025-01-31:-1", "2025-01-31:99999999999999999999"})
    EXPECT_EQ(page(before(bad), 5), Json::parse(R"({"rows":[],"has_before":false,"has_after":false})"))
        << bad;
  EXPECT_EQ(texts(page(before("2025-01-31:+2"), 5)), (std::vector<std::string>{"d0e0", "d0e1"}));
}

TEST_F(VoiceLogReadTest, SearchIsNewestFirstCountsEveryMatchAndSkipsSessions) {
  say("session", "New voice session");
  say("user", "Open the Release notes", std::string("proj › ws"));
  say("lumo", "The RELEASE is out");
  say("user", "Ünïcode RÉSUMÉ release");
  say("user", R"(quoted "release\" text)");
  say("user", "nothing here");
  const VoiceLogHits hits = search_voice_log(data, "  release ", 2);
  EXPECT_EQ(hits.total, 4u);
  ASSERT_EQ(hits.hits.size(), 2u);
  EXPECT_EQ(hits.hits[0]["k"], "2025-01-31:00004");
  EXPECT_EQ(hits.hits[1]["k"], "2025-01-31:00003");
  EXPECT_EQ(
      hits.hits[1].dump(),
      R"({"k":"2025-01-31:00003","ts":1738317600000,"role":"user","snippet":"Ünïcode RÉSUMÉ release"})");
  EXPECT_EQ(search_voice_log(data, "résumé", 10).total, 1u);
  // A character whose lower case is ASCII: the KELVIN SIGN reads as "k".
  say("lumo", "\u212Aelvin scale");
  EXPECT_EQ(search_voice_log(data, "kelvin", 10).total, 1u);
  EXPECT_EQ(search_voice_log(data, "session", 10).total, 0u);
  EXPECT_EQ(search_voice_log(data, "   ", 10).total, 0u);
  const VoiceLogHits targeted = search_voice_log(data, "notes", 10);
  ASSERT_EQ(targeted.hits.size(), 1u);
  EXPECT_EQ(targeted.hits[0]["target"], "proj › ws");
}

TEST_F(VoiceLogReadTest, RecentDaysAndClearing) {
  EXPECT_EQ(recent_voice_log(data, std::nullopt, 3).dump(), R"({"rows":[],"older":null,"has_more":false})");
  for (int day = 0; day < 5; ++day) {
    clock.set_wall(kLogJan31 + day * 24 * kHourMs);
    say("user", "day " + std::to_string(day));
  }
  const Json recent = recent_voice_log(data, std::nullopt, 3);
  EXPECT_EQ(recent["rows"].size(), 3u);
  EXPECT_EQ(recent["rows"][0].dump(), R"({"ts":1738454400000,"role":"user","text":"day 2"})");
  EXPECT_EQ(recent["older"], "2025-02-02");
  EXPECT_EQ(recent["has_more"], true);
  const Json earlier = recent_voice_log(data, std::string("2025-02-02"), 0);
  EXPECT_EQ(earlier["rows"].size(), 1u);
  EXPECT_EQ(earlier["older"], "2025-02-01");

  std::ofstream(home.path() / ".lumo" / "voice" / "keep.txt") << "x";
  clear_voice_log(data);
  EXPECT_EQ(testing::list_names(home.path() / ".lumo" / "voice"), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(page({}, 10)["rows"], Json::array());
  EXPECT_EQ((*say("user", "again"))["k"], "2025-02-04:00000");
}

TEST(VoiceLogReadNoHome, AnUnavailableFolderReadsAsAnEmptyLogAndAppendsStillGiveTheEntry) {
  testing::FakeClock clock{kLogJan31};
  testing::CaptureLogger log;
  const platform::DataFolder data{std::nullopt, clock, log};
  const auto entry = platform::append_voice_log(data, "user", "hi", std::nullopt, std::nullopt);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->contains("k"));
  EXPECT_EQ(page_voice_log(data, {}, 10).dump(), R"({"rows":[],"has_before":false,"has_after":false})");
  EXPECT_EQ(search_voice_log(data, "hi", 10).total, 0u);
  EXPECT_TRUE(voice_log_days(data, 0).empty());
  clear_voice_log(data);
}

}  // namespace
}  // namespace lumo::voice
