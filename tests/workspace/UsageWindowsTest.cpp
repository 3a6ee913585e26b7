/*
 * Checks the two readers of usage windows, which take differently shaped JSON and both give a
 * percentage with an optional reset time in milliseconds since the epoch. The cached form already
 * holds a percentage and an ISO time; the event form holds a fraction and whole seconds. A
 * utilization that isn't a number loses the window, while a bad reset time loses only itself.
 */
#include "workspace/UsageWindows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {
namespace {

using nlohmann::ordered_json;

TEST(UsageWindowsTest, CachedUsage) {
  auto usage = ordered_json::parse(R"({"utilization":{
      "five_hour":{"utilization":42,"resets_at":"2025-06-01T12:00:00+00:00"},
      "seven_day":{"utilization":7.5,"resets_at":"not a time"},
      "text":{"utilization":"42","resets_at":"2025-06-01T12:00:00Z"},
      "no_reset":{"utilization":1}}})");
  auto five = cached_usage_window(usage, "five_hour");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->pct, 42.0);
  // 12:00 UTC on 1 June 2025 is 1748779200 seconds, times 1000.
  EXPECT_EQ(five->resets_at, 1748779200000u);
  auto seven = cached_usage_window(usage, "seven_day");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->pct, 7.5);
  EXPECT_EQ(seven->resets_at, std::nullopt);
  EXPECT_EQ(cached_usage_window(usage, "text"), std::nullopt);
  EXPECT_EQ(cached_usage_window(usage, "missing"), std::nullopt);
  EXPECT_EQ(cached_usage_window(usage, "no_reset")->resets_at, std::nullopt);
  // The root needn't be an object: an array simply holds no window.
  EXPECT_EQ(cached_usage_window(ordered_json::array(), "five_hour"), std::nullopt);
}

TEST(UsageWindowsTest, RateLimitEvents) {
  const struct {
    // The fraction becomes a percentage with one decimal: 0.4567 is 45.67, so 45.7, while 0.00049
    // is 0.049 and drops to 0.0.
    const char* window;
    double pct;
    std::optional<std::uint64_t> resets_at;
  } cases[] = {
      {R"({"utilization":0.4567,"resetsAt":1750000000})", 45.7, 1'750'000'000'000u},
      {R"({"utilization":0.00049,"resetsAt":1750000000.5})", 0.0, std::nullopt},
      {R"({"utilization":0.0005,"resetsAt":-5})", 0.1, std::nullopt},  // halves away from zero
      {R"({"utilization":1,"resetsAt":"1750000000"})", 100.0, std::nullopt},
      {R"({"utilization":1})", 100.0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = ordered_json::parse(std::string(R"({"unifiedWindows":{"five_hour":)") + c.window + "}}");
    auto window = rate_limit_window(info, "five_hour");
    ASSERT_TRUE(window) << c.window;
    EXPECT_DOUBLE_EQ(window->pct, c.pct) << c.window;
    EXPECT_EQ(window->resets_at, c.resets_at) << c.window;
  }
  auto text = ordered_json::parse(R"({"unifiedWindows":{"seven_day":{"utilization":"0.5","resetsAt":1}}})");
  EXPECT_EQ(rate_limit_window(text, "seven_day"), std::nullopt);
  EXPECT_EQ(rate_limit_window(text, "five_hour"), std::nullopt);
}

}  // namespace
}  // namespace lumo::workspace
