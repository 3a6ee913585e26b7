/*
 * Feeds usage reports to parse_claude_usage_text and checks the window percentages and reset times
 * that come back, or the error when no window can be read. The parser takes its present time and
 * its zone lookup as arguments, so kReportNow and offset_at keep the expected times independent of
 * the machine's clock and zone. One table holds the readable reports and another the refused ones,
 * and the last test takes a weekday through a named zone.
 */
#include "harness/accounts/ClaudeUsageReport.h"

#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

constexpr std::uint64_t kReportNow = 1748779200000;  // Sunday 1 June 2025, 12:00 UTC

// The computer's own zone is UTC; named zones come from the time-zone database.
std::int64_t offset_at(std::optional<std::string_view> zone, std::int64_t seconds) {
  // The instant goes along with the zone because an offset changes with summer time: Berlin is two
  // hours ahead of UTC on 5 June, so 9:30am there is expected as 07:30 UTC.
  return zone ? platform::utc_offset_at(zone, seconds) : 0;
}

struct Case {
  const char* report;
  std::optional<double> five_hour;
  // Reset times are milliseconds since the epoch, like kReportNow. An empty reset beside a
  // percentage expects the window without a reset; an empty percentage expects no window at all.
  std::optional<std::uint64_t> five_hour_reset;
  std::optional<double> seven_day;
  std::optional<std::uint64_t> seven_day_reset;
};

TEST(ClaudeUsageReport, ReadsWindowsAndTheirResetPhrases) {
  const Case cases[] = {
      {"Current session: 7% used \xC2\xB7 Resets 3pm (UTC)", 7, 1748790000000, {}, {}},
      // 2 June 11:00 lies more than six hours ahead: no reset for a session window.
      {"Current session 45.5% used, resets 11am", 45.5, {}, {}, {}},
      {"Current week (all models): 20% \xC2\xB7 resets Jun 5, 9:30am (Europe/Berlin)", {}, {}, 20, 1749108600000},
      {"Current session: 12% used, resets in 2h 5m", 12, kReportNow + 7'500'000, {}, {}},
      {"Current session: 12% used, resets in 2 hours", 12, {}, {}, {}},
      {"Current week: 3% used, resets Monday 9am", {}, {}, 3, 1748854800000},
      {"Current week: 3% used, resets 12am", {}, {}, 3, 1748822400000},
      {"Current week: 3% used, resets Jan 3", {}, {}, 3, {}},
      // 30 May is more than a day past, so 30 May 2026: beyond 32 days.
      {"Current week: 3% used, resets May 30 at 10am", {}, {}, 3, {}},
      // 13 is no hour of a 12-hour clock: read as a day, and there is no time of day.
      {"Current session: 5% used, resets 13 pm", 5, {}, {}, {}},
      {"Current session: 1% used\nCurrent session: 9% used, resets 1pm\r\nCurrent week (Opus): 80%", 9,
       1748782800000, {}, {}},
      {"  CURRENT WEEK   (ALL MODELS)  50%  RESETS JUN 5 9:30 (Europe/Berlin)", {}, {}, 50, 1749108600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    auto usage = parse_claude_usage_text(c.report, kReportNow, offset_at);
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->source, "refresh");
    EXPECT_EQ(usage->at, kReportNow);
    EXPECT_FALSE(usage->month);
    ASSERT_EQ(usage->five_hour.has_value(), c.five_hour.has_value());
    if (c.five_hour) {
      EXPECT_EQ(usage->five_hour->pct, *c.five_hour);
      // Both sides are optionals, so a reset that should have been left out fails here just as a
      // wrong time does. For "Resets 3pm (UTC)" the expected value is kReportNow plus 10,800,000
      // ms, three hours after noon.
      EXPECT_EQ(usage->five_hour->resets_at, c.five_hour_reset);
    }
    ASSERT_EQ(usage->seven_day.has_value(), c.seven_day.has_value());
    if (c.seven_day) {
      EXPECT_EQ(usage->seven_day->pct, *c.seven_day);
      EXPECT_EQ(usage->seven_day->resets_at, c.seven_day_reset);
    }
  }
}

// A weekly line for a single model does not count as a window, nor does a session line without a
// percentage, so both end in the plan limits error.
TEST(ClaudeUsageReport, AReportWithoutWindowLinesIsAnError) {
  const std::pair<const char*, const char*> cases[] = {
      {"Current week (Opus): 90% used \xC2\xB7 resets Jun 5", "Claude Code's answer had no plan limits for this login"},
      {"Estimated cost: $0.0000\nUsage: 0 input, 0 output", "Claude Code's answer had no plan limits for this login"},
      {"Please log in to see your plan", "not logged in"},
      {"Current session: used up", "Claude Code's answer had no plan limits for this login"},
  };
  for (const auto& [report, error] : cases) {
    auto usage = parse_claude_usage_text(report, kReportNow, offset_at);
    ASSERT_FALSE(usage) << report;
    EXPECT_EQ(usage.error().message(), error);
  }
}

TEST(ClaudeUsageReport, ATimeAWeekdayAheadInAnotherZoneConvertsThroughThatZone) {
  // Monday 2 June 09:00 in New York is 13:00 UTC.
  auto usage = parse_claude_usage_text("Current week: 10% used, resets Mon 9am (America/New_York)", kReportNow, offset_at);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->seven_day->resets_at, 1748869200000u);
}

}  // namespace
}  // namespace lumo::harness
