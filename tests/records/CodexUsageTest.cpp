/*
 * Checks how the rate limits that Codex reports become a Usage with up to three windows: five
 * hours, seven days and a month. The length of a window picks its slot, with its place as primary
 * or secondary as the fallback. Reset times are turned into absolute milliseconds, counted from
 * the time passed in where the report gives a delay. If no window has a usable percentage, there
 * is no Usage at all.
 */
#include "records/CodexUsage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

constexpr std::uint64_t kAt = 1'000'000;

std::optional<Usage> usage_of(const char* rate_limits) {
  return usage_from_codex_rate_limits(nlohmann::ordered_json::parse(rate_limits), kAt);
}

TEST(CodexUsage, WindowsGoToTheirSlotByLength) {
  struct Case {
    const char* rate_limits;
    std::optional<Window> five_hour, seven_day, month;
  };
  // 10 marks the primary window and 20 the secondary, so the table shows which of them landed in
  // which slot.
  const Window a{10, std::nullopt};
  const Window b{20, std::nullopt};
  // Up to 1440 minutes, one day, goes to five_hour and 1441 already to seven_day; 10080 is exactly
  // a week, and 11521, a minute over eight days, goes to month. Negative, fractional, text and
  // oversized lengths count as unknown.
  const Case cases[] = {
      {R"({"primary":{"used_percent":10,"window_minutes":300},"secondary":{"used_percent":20,"window_minutes":10080}})",
       a, b, std::nullopt},
      // Unknown or odd lengths: primary is five hours, secondary a week.
      {R"({"primary":{"used_percent":10},"secondary":{"used_percent":20,"window_minutes":-5}})", a, b,
       std::nullopt},
      {R"({"primary":{"used_percent":10,"window_minutes":1.5},"secondary":{"used_percent":20,"window_minutes":"x"}})",
       a, b, std::nullopt},
      {R"({"primary":{"used_percent":10,"window_minutes":18446744073709551615}})", a, std::nullopt,
       std::nullopt},
      {R"({"primary":{"used_percent":10,"window_minutes":1441},"secondary":{"used_percent":20,"window_minutes":11521}})",
       std::nullopt, a, b},
      // The secondary replaces the primary in the same slot.
      {R"({"primary":{"used_percent":10,"window_minutes":60},"secondary":{"used_percent":20,"window_minutes":1440}})",
       b, std::nullopt, std::nullopt},
      {R"({"primary":null,"secondary":{"used_percent":20,"window_minutes":20000}})", std::nullopt,
       std::nullopt, b},
  };
  for (const auto& c : cases) {
    const auto usage = usage_of(c.rate_limits);
    ASSERT_TRUE(usage) << c.rate_limits;
    EXPECT_EQ(usage->five_hour, c.five_hour) << c.rate_limits;
    EXPECT_EQ(usage->seven_day, c.seven_day) << c.rate_limits;
    EXPECT_EQ(usage->month, c.month) << c.rate_limits;
    EXPECT_EQ(usage->at, kAt);
    EXPECT_EQ(usage->source, "log");
    EXPECT_EQ(usage->status, std::nullopt);
  }
}

TEST(CodexUsage, ResetTimes) {
  // "resets_at" is in seconds: 1700000000 becomes 1700000000000. When it is 0 or negative the
  // delay is used instead: 1000000 + 60 * 1000 = 1060000. Floats and negative delays give no time,
  // but the window itself stays.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"used_percent":1,"resets_at":1700000000})", 1'700'000'000'000},
      {R"({"used_percent":1,"resets_at":0,"resets_in_seconds":60})", kAt + 60'000},
      {R"({"used_percent":1,"resets_at":-3,"resets_in_seconds":0})", kAt},
      {R"({"used_percent":1,"resets_at":1.5e9})", std::nullopt},
      {R"({"used_percent":1,"resets_in_seconds":-1})", std::nullopt},
      {R"({"used_percent":1,"resets_at":18446744073709551615})", UINT64_MAX},  // saturates
  };
  for (const auto& [window, resets_at] : cases) {
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // c_str() to be parsed.
    const auto usage = usage_of((std::string(R"({"primary":)") + window + "}").c_str());
    ASSERT_TRUE(usage) << window;
    EXPECT_EQ(usage->five_hour->resets_at, resets_at) << window;
  }
}

TEST(CodexUsage, NothingWithoutAWindowThatHasAPercentage) {
  // A percentage given as text, "12", is not converted, and a window with just a length does not
  // count.
  for (const char* rate_limits : {"{}", "null", "[]", R"({"primary":{"window_minutes":300}})",
                                  R"({"primary":{"used_percent":"12"},"secondary":7})"}) {
    EXPECT_EQ(usage_of(rate_limits), std::nullopt) << rate_limits;
  }
}

}  // namespace
}  // namespace lumo::records
