/*
 * Exercises the daily voice figures: a map from UTC date to credits, talk seconds and open
 * seconds. Adding puts amounts on the date of the given time. A cutoff defines a window of 30
 * dates, which both the totals and the prune respect. Dates are compared as text, which works
 * because year, month and day come in that order with fixed widths.
 */
#include "records/VoicePace.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::uint64_t kDayMs = 86'400'000;
// 2024-03-01T12:00:00Z
constexpr std::uint64_t kNowMs = 1709294400000;

TEST(VoicePace, WrittenCompactWithDatesAscending) {
  EXPECT_EQ(write_voice_pace_json({}), "{}");
  VoicePace pace = {{"2024-03-01", {1.5, 12, 0.1}}, {"2024-02-28", {0, 0, 3600}}};
  EXPECT_EQ(write_voice_pace_json(pace), R"({"2024-02-28":{"talk_credits":0.0,"talk_s":0.0,"open_s":3600.0},)"
                                         R"("2024-03-01":{"talk_credits":1.5,"talk_s":12.0,"open_s":0.1}})");
  EXPECT_EQ(write_voice_pace_json({{"2024-03-02", {}}}),
            R"({"2024-03-02":{"talk_credits":0.0,"talk_s":0.0,"open_s":0.0}})");
  EXPECT_THAT(parse_voice_pace_json(write_voice_pace_json(pace)), HasValue(pace));
}

TEST(VoicePace, Reading) {
  // Missing members and missing trailing elements are 0, so even [] and {} are full records; a
  // fourth element is refused below.
  EXPECT_THAT(
      parse_voice_pace_json(R"( {"2024-03-01": {"talk_s": 5, "x": [1]}, "2024-03-02": [1, 2],
                                         "2024-03-03": [], "2024-03-04": {}} )"),
      HasValue(VoicePace{
          {"2024-03-01", {0, 5, 0}}, {"2024-03-02", {1, 2, 0}}, {"2024-03-03", {}}, {"2024-03-04", {}}}));
  // A date given twice takes the later value.
  EXPECT_THAT(parse_voice_pace_json(R"({"2024-03-01": [1], "2024-03-01": [2]})"),
              HasValue(VoicePace{{"2024-03-01", {2, 0, 0}}}));

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"2024-03-01": [1, 2, 3, 4]})", "invalid length 4, expected struct Day with 3 elements"},
      {R"({"2024-03-01": {"talk_s": 1, "talk_s": 2}})", R"(duplicate field "talk_s")"},
      {R"({"2024-03-01": {"talk_s": "1"}})", R"("talk_s": expected a number)"},
      {R"({"2024-03-01": {"open_s": null}})", R"("open_s": expected a number, found null)"},
      {R"({"2024-03-01": 5})", "expected an object, found 5"},
      {R"([])", "expected an object, found an array"},
      {R"({"2024-03-01": {}} {})", "trailing characters"},
      {R"({"2024-03-01": {"talk_s": 1)", "unexpected end of input"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_voice_pace_json(c.text), FailsContaining(c.error)) << c.text;
}

TEST(VoicePace, UtcDates) {
  struct Case {
    std::uint64_t ms;
    const char* date;
  };
  // 2000 is a leap year although 100 divides it, as 400 does too. The last case is the final
  // millisecond of year 9999, the end of four-digit years.
  const Case cases[] = {
      {0, "1970-01-01"},
      {kDayMs - 1, "1970-01-01"},
      {kDayMs, "1970-01-02"},
      {951782400000, "2000-02-29"},
      {kNowMs, "2024-03-01"},
      {kNowMs - kDayMs, "2024-02-29"},
      {253402300799999, "9999-12-31"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utc_date_text(c.ms), c.date) << c.ms;
  // 29 days back from 1 March, which with today included makes 30 dates. February has 29 days in
  // 2024, hence the 1st.
  EXPECT_EQ(voice_pace_cutoff(kNowMs), "2024-02-01");
  EXPECT_EQ(voice_pace_cutoff(5 * kDayMs), "1970-01-01");  // clamped at 1970
}

TEST(VoicePace, WindowOfThirtyDays) {
  VoicePace pace = {{"2024-01-31", {1, 1, 1}},       // 30 days back: dropped
                    {"2024-02-01", {0.0004, 2, 3}},  // 29 days back: kept
                    {"2024-03-01", {0.0002, 4, 5}},
                    {"junk", {0, 9, 9}}};  // sorts after digits, so it stays
  VoicePaceTotals totals = voice_pace_totals(pace, kNowMs);
  // Totals come before the prune and leave out the old date themselves. Credits are rounded after
  // adding: 0.0004 + 0.0002 gives 0.0006 and so 0.001, while each alone would round to 0. Talk is
  // 2 + 4 + 9 = 15 and open is 3 + 5 + 9 = 17, over 3 dates.
  EXPECT_EQ(totals, (VoicePaceTotals{0.001, 15, 17, 3}));
  prune_voice_pace(pace, kNowMs);
  EXPECT_THAT(pace, ElementsAre(Pair("2024-02-01", ::testing::_), Pair("2024-03-01", ::testing::_),
                                Pair("junk", ::testing::_)));
}

TEST(VoicePace, AddingToToday) {
  VoicePace pace;
  // Neither call has an amount above 0, so no empty record for today may appear.
  add_talk_pace(pace, kNowMs, 0, -3);
  add_talk_pace(pace, kNowMs, -1, 0);
  EXPECT_TRUE(pace.empty());
  add_talk_pace(pace, kNowMs, 1.25, -3);  // a negative amount counts as 0
  add_talk_pace(pace, kNowMs + 1000, 0.25, 10);
  add_open_seconds(pace, kNowMs, 60);
  add_open_seconds(pace, kNowMs, std::numeric_limits<double>::quiet_NaN());
  // The infinite credits count as 0, but the 1 second beside them is kept: credits are 1.25 + 0.25
  // = 1.5 and talk is 0 + 10 + 1 = 11.
  add_talk_pace(pace, kNowMs, std::numeric_limits<double>::infinity(), 1);
  EXPECT_THAT(pace, ElementsAre(Pair("2024-03-01", Day{1.5, 11, 60})));
  add_talk_pace(pace, kNowMs + kDayMs, 1, 1);
  EXPECT_EQ(pace.size(), 2u);
  // What is written reads back.
  EXPECT_THAT(parse_voice_pace_json(write_voice_pace_json(pace)), HasValue(pace));
}

}  // namespace
}  // namespace lumo::records
