/*
 * Feeds agents' messages to the text readers and compares what they make of them.
 * looks_like_usage_limit answers with a reset moment, falling back to a fixed wait when the text
 * states none, while parse_limit_reset answers only with a moment the text really gives. Moments
 * are Unix milliseconds, but zone offsets are seconds ahead of UTC. The small helpers for words,
 * clock parts and units are tested at the end.
 */
#include "harness/accounts/LimitTexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using ::testing::ElementsAre;

// Fixed moments in UTC milliseconds keep the weekday and clock cases independent of the day the
// tests run.
constexpr std::int64_t kSundayNoon = 1748779200000;     // 1 June 2025, 12:00 UTC
constexpr std::int64_t kSundayEvening = 1748808000000;  // 20:00
constexpr std::int64_t kMondayTen = 1748858400000;      // 2 June, 10:00
constexpr std::int64_t kHour = 3'600'000;

TEST(LimitTexts, SignInPhrasesAreFoundInAnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {
      {"Not logged in · Please run /login", true}, {"Error: AUTHENTICATION_REQUIRED", true},
      {"codex account authentication required to read rate limits", true}, {"please log in first", true},
      {"Invalid API key", false}, {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_login_needed(text), expected) << text;
}

TEST(LimitTexts, UsageLimitsAndWhenTheyReset) {
  struct Case {
    const char* text;
    std::int64_t now;
    std::optional<std::int64_t> reset;
  };
  // A clock time means its next occurrence: at 16:00 today's 3pm is over, so the answer is 15:00
  // tomorrow, 27 hours after Sunday noon. A limit without a readable time falls back to 5 hours
  // from now, or 24 hours when the text says weekly. Text that is no usage limit gives no value at
  // all.
  const Case cases[] = {
      {"You've hit your limit \xC2\xB7 resets 3pm", kSundayNoon, kSundayNoon + 3 * kHour},
      {"You've hit your limit \xC2\xB7 resets 3pm", kSundayNoon + 4 * kHour, kSundayNoon + 27 * kHour},
      {"Claude usage limit reached. resets 12am", kSundayNoon, kSundayNoon + 12 * kHour},
      {"429 Too Many Requests", kSundayNoon, kSundayNoon + 5 * kHour},
      {"You've reached your weekly usage limit", kSundayNoon, kSundayNoon + 24 * kHour},
      // "3 pm" with a space names no clock time: the fallback applies.
      {"Rate limit hit, resets 3 pm", kSundayNoon, kSundayNoon + 5 * kHour},
      {"RESOURCE_EXHAUSTED: quota", kSundayNoon, kSundayNoon + 5 * kHour},
      {"Request failed with status 429", kSundayNoon, kSundayNoon + 5 * kHour},
      {"You have hit your head", kSundayNoon, std::nullopt},
      {"Connection refused", kSundayNoon, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_usage_limit(c.text, c.now, 0), c.reset) << c.text;
}

TEST(LimitTexts, StatedResetTimes) {
  struct Case {
    const char* text;
    std::int64_t now;
    std::int64_t offset;
    std::optional<std::int64_t> reset;
  };
  // The number after the bar is in seconds and comes back times 1,000. Spans need their units
  // apart: "1h 5m" is 3,600 + 300 seconds, but "2h30m" reads as nothing. A date without a time is
  // passed over, so "resets 3pm" after it still counts. "Mon 9am" on Sunday evening is 13 hours
  // away, but on Monday at 10:00 it has passed and means a week later.
  const Case cases[] = {
      {"Claude AI usage limit reached|1750000000", kSundayNoon, 0, 1750000000000},
      {"Try again in 2 hours and 30 minutes.", kSundayNoon, 0, kSundayNoon + 9'000'000},
      {"Please retry in 1h 5m", kSundayNoon, 0, kSundayNoon + 3'900'000},
      {"limit: resets in 45 secs", kSundayNoon, 0, kSundayNoon + 45'000},
      {"try again in 2h30m", kSundayNoon, 0, std::nullopt},
      // Local 15:05 two hours ahead of UTC.
      {"Try again at Jun 14th, 2026 3:05 PM", kSundayNoon, 7200, 1781442300000},
      {"Try again at Jun 14 2026, resets 3pm", kSundayNoon, 0, kSundayNoon + 3 * kHour},
      {"Try again at Jun 14 2026", kSundayNoon, 0, std::nullopt},
      {"resets Mon 9am", kSundayEvening, 0, 1748854800000},
      {"resets Mon 9am", kMondayTen, 0, 1749459600000},
      {"resets Monday", kSundayEvening, 0, std::nullopt},
      // The first clock word decides: one that does not read ends the search.
      {"resets 10:75am or 4pm", kSundayNoon, 0, std::nullopt},
      {"resets at 9:30pm", kSundayNoon, 0, kSundayNoon + 9 * kHour + 30 * 60'000},
  };
  // The offset function ignores the moment it is asked about, which gives a zone without clock
  // changes.
  for (const Case& c : cases)
    EXPECT_EQ(parse_limit_reset(c.text, c.now, [&](std::int64_t) { return c.offset; }), c.reset) << c.text;
}

// A zone an hour ahead of UTC that goes two hours ahead at a change: a clock time or a date on the
// far side of it is read on the clock it has there, and a stated moment is left as it is.
TEST(LimitTexts, ResetTimesPastAClockChange) {
  // The offset function is asked in Unix seconds, so the change has to be divided down from
  // milliseconds.
  const std::int64_t change_s = (kSundayNoon + 6 * kHour) / 1000;  // Sunday 18:00 UTC
  const LocalOffsetAt offset_at = [&](std::int64_t unix_seconds) {
    return unix_seconds < change_s ? 3600 : 7200;
  };
  const std::int64_t sunday_midnight_utc = kSundayNoon - 12 * kHour;
  struct Case {
    const char* text;
    std::int64_t reset;
  };
  // Now lies before the change, so its offset is the wrong one for Monday: 09:00 less one hour
  // would give 08:00 UTC, an hour too late.
  const Case cases[] = {
      // Local 15:00 on Sunday, before the change.
      {"resets 3pm", kSundayNoon + 2 * kHour},
      // Local 09:00 on Monday, after it: 07:00 UTC.
      {"resets Mon 9am", sunday_midnight_utc + 24 * kHour + 7 * kHour},
      {"Try again at Jun 2nd, 2025 9:00 AM", sunday_midnight_utc + 24 * kHour + 7 * kHour},
      {"Claude AI usage limit reached|1750000000", 1750000000000},
      {"Try again in 10 hours.", kSundayNoon + 10 * kHour},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_limit_reset(c.text, kSundayNoon, offset_at), c.reset) << c.text;
}

TEST(LimitTexts, WordsClockPartsAndUnits) {
  // Commas, spaces and tabs all separate words and a run of them leaves no empty word; the colon
  // stays inside the clock time.
  EXPECT_THAT(split_words(" jun 14th,2026\t3:05  pm, "), ElementsAre("jun", "14th", "2026", "3:05", "pm"));
  EXPECT_EQ(parse_clock_parts("3", "05pm"), (std::pair<std::int64_t, std::int64_t>{3, 5}));
  // Signs are accepted and the range is not checked here, so the caller must turn down values such
  // as -1 or 75 minutes.
  EXPECT_EQ(parse_clock_parts("+7", "-1"), (std::pair<std::int64_t, std::int64_t>{7, -1}));
  EXPECT_EQ(parse_clock_parts("x", "05"), std::nullopt);
  EXPECT_EQ(parse_clock_parts("3", "pm"), std::nullopt);
  // Punctuation after the unit is ignored, and an unknown or empty word gives no length instead of
  // zero.
  const std::pair<const char*, std::optional<std::int64_t>> units[] = {
      {"days", 86'400'000}, {"hrs).", 3'600'000}, {"min,", 60'000}, {"s", 1'000}, {"weeks", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [word, ms] : units) EXPECT_EQ(duration_unit_ms(word), ms) << word;
}

}  // namespace
}  // namespace lumo::harness
