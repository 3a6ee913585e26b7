/*
 * Feeds timestamp texts to parse_iso_datetime_ms and compares the result, in milliseconds since
 * 1970, or nullopt for a text it can't read. The tables separate three outcomes: fields too large
 * or too small that carry over, results clamped to 0 or to the largest 64-bit value, and texts
 * that are refused. The last test covers file_time_stamp, which goes the other way, from seconds
 * to text.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace lumo::base {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct DateCase {
  std::string text;
  std::optional<std::uint64_t> expected;
};

TEST(DateTimeTest, ParsesAgentTimestamps) {
  const DateCase cases[] = {
      {"2024-01-02T03:04:05Z", 1704164645000},
      {"2024-01-02T03:04:05.678Z", 1704164645678},
      {"2024-01-02T03:04", 1704164640000},
      {"2024-01-02T03:04:00.5", 1704164640500},
      {"2000-02-29T12:00:00Z", 951825600000},
      {"1970-01-01T00:00:00Z", 0},
      // Milliseconds are truncated, not rounded.
      {"1970-01-01T00:00:00.0009", 0},
      {"1970-01-01T00:00:00.0019", 1},
      {"+2024-+01-+02T+03:+04:+05Z", 1704164645000},
      {"2024-01-02T03:04:05ZZZ", 1704164645000},
      // Fields beyond the third are ignored, in the date and in the time.
      {"2024-01-02-extra T03:04:05", 1704164645000},
      {"2024-01-02T03:04:05:99", 1704164645000},
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(parse_iso_datetime_ms(c.text), c.expected) << c.text;
}

TEST(DateTimeTest, OutOfRangeFieldsCarryOver) {
  // Carrying is plain addition: 1500 minutes are 25 hours, so "00:1500" and "25:00" on January 2
  // both give 01:00 on January 3. 3600 seconds after 03:04 give 04:04.
  const DateCase cases[] = {
      {"2024-02-30T00:00:00Z", 1709251200000}, {"2024-03-01T00:00:00Z", 1709251200000},
      {"2024-01-00T00:00", 1703980800000},  // day 0 is the last day of the month before
      {"2024-00-31T00:00", 1703980800000},  // month 0 is December of the year before
      {"2024-13-01T00:00", 1735689600000},     {"2024-01-02T25:00", 1704243600000},
      {"2024-01-02T00:1500", 1704243600000},   {"2024-01-02T03:04:3600", 1704168240000},
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(parse_iso_datetime_ms(c.text), c.expected) << c.text;
}

TEST(DateTimeTest, ClampsBefore1970AndBeyondTheLargestValue) {
  // The last two rows use the largest year and the largest hour and minute that can be read, so
  // the sum must stop at kMax instead of wrapping round.
  const DateCase cases[] = {
      {"1969-12-31T23:59:59Z", 0},
      {"0-01-01T00:00", 0},
      {"1970-01-01T00:00:-0.5", 0},
      {"9223372036854775807-12-31T00:00", kMax},
      {"2024-01-02T18446744073709551615:18446744073709551615", kMax},
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(parse_iso_datetime_ms(c.text), c.expected) << c.text;
}

TEST(DateTimeTest, SecondsReadAsAFloatingPointNumber) {
  const std::string base = "2024-01-02T03:04:";
  const std::uint64_t minute = 1704164640000;
  struct Case {
    std::string seconds;
    std::optional<std::uint64_t> expected;
  };
  // A number too small for a double, 1e-400, counts as 0 seconds, while one too large counts as
  // infinity and clamps. NaN gives 0, not a refusal. Negative seconds go back into the minute
  // before: "-5" is 03:03:55.
  const Case cases[] = {
      {"5e1", minute + 50000},
      {"5E+1", minute + 50000},
      {"500e-2", minute + 5000},
      {"-5", minute - 5000},
      {".5", minute + 500},
      {"5.", minute + 5000},
      {"1e-400", minute},
      {"inf", kMax},
      {"+Infinity", kMax},
      {"INF", kMax},
      {"1e400", kMax},
      {"-inf", 0},
      {"-1e400", 0},
      {"NaN", 0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e1", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1_000", std::nullopt},
      {"5+02", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_iso_datetime_ms(base + c.seconds), c.expected) << c.seconds;
  }
}

TEST(DateTimeTest, RejectsUnreadableTimestamps) {
  // A zone offset is refused, not applied: splitting at the colons leaves "30+02" as the seconds,
  // which is no number. Minutes are required, seconds are not. Year 9223372036854775808 and hour
  // 18446744073709551616 are each one past the largest value accepted above.
  const std::string rejected[] = {
      "2024-01-02",
      "2024-01T00:00",
      "2024-01-02T10:20:30+02:00",
      "2024-01-02t03:04:05Z",
      "2024-01-02T",
      "2024-01-02T03",
      "2024-01-02TZ",
      "T03:04",
      "-2024-01-02T00:00",
      "2024-01-02T-1:04",
      "2024-+-02T00:00",
      "2024-++1-02T00:00",
      "2024-1.5-02T00:00",
      "2024-01-02 T03:04",
      "2024-4294967296-02T00:00",
      "9223372036854775808-01-01T00:00",
      "2024-01-02T18446744073709551616:00",
      "2024-01-02T03:04:05T06",
  };
  for (const std::string& text : rejected)
    EXPECT_EQ(parse_iso_datetime_ms(text), std::nullopt) << text;
}

}  // namespace
TEST(FileTimeStamp, LocalTimeWithTwoDigitFields) {
  // The argument is in seconds, not milliseconds. Both expected texts equal the UTC reading of it,
  // so they match a local time with no offset from UTC.
  EXPECT_EQ(file_time_stamp(1772615107), "2026-03-04 09.05.07");
  EXPECT_EQ(file_time_stamp(0), "1970-01-01 00.00.00");
}

}  // namespace lumo::base
