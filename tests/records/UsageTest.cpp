/*
 * Covers how usage figures per account are written, read back and refused. The writer emits every
 * key, with null for absent windows. The reader is looser, taking defaults for missing optional
 * keys and accepting an array form, yet one bad record fails the whole text. The two sides have to
 * fit together, since whatever the writer emits must be readable again.
 */
#include "records/Usage.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::Pair;

// One window with a reset time, one without and one absent, so a single record covers each case.
const Usage kFullUsage{.five_hour = Window{12.5, 1700000000000},
                       .seven_day = Window{33, std::nullopt},
                       .month = std::nullopt,
                       .at = 1700000000123,
                       .status = "ok",
                       .source = "refresh"};

TEST(Usage, WrittenWithEveryKeyAndReadBack) {
  // The 33 becomes 33.0 because percentages are doubles.
  const std::string text =
      R"({"five_hour":{"pct":12.5,"resets_at":1700000000000},"seven_day":{"pct":33.0,"resets_at":null},)"
      R"("month":null,"at":1700000000123,"status":"ok","source":"refresh"})";
  EXPECT_EQ(usage_to_value(kFullUsage).dump(), text);
  EXPECT_EQ(write_usage_map_json({{"codex:default", kFullUsage}}), R"({"codex:default":)" + text + "}");

  UsageMap map = {{"codex:default", kFullUsage}, {"claude:work", Usage{.at = 1}}};
  EXPECT_THAT(parse_usage_json(write_usage_map_json(map)), HasValue(map));
  EXPECT_EQ(write_usage_map_json({}), "{}");
}

TEST(Usage, MissingKeysTakeTheirDefaults) {
  // Only "at": no windows, no status, empty source; an integer pct reads as a double.
  ASSIGN_OR_FAIL(auto map, parse_usage_json(R"( {"pi:default": {"at": 5, "plan": {"x": [1]}},
      "codex:a": {"at": 6, "five_hour": {"pct": 33}}} )"));
  // The map is ordered by key, so "codex:a" comes before "pi:default" although it was read second.
  // The unknown "plan" member is skipped with all its nesting.
  EXPECT_THAT(map,
              ::testing::ElementsAre(Pair("codex:a", Usage{.five_hour = Window{33.0, std::nullopt}, .at = 6}),
                                     Pair("pi:default", Usage{.at = 5})));
  EXPECT_THAT(parse_usage_json("{}"), HasValue(UsageMap{}));
}

TEST(Usage, RefusalsFailTheWholeFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  // "at" and "pct" are required. "at" refuses 1.0, and "source" refuses null although a missing
  // one reads as empty. A refused string is reported as "a string" without its text. Columns for
  // numbers lie one past the last digit: 1.0 fills 16 to 18, and the error says 19.
  const Case cases[] = {
      {R"({"a:b": {}})", "missing field \"at\" at line 1, column 10"},
      {R"({"a:b": {"at": 1, "five_hour": {"resets_at": 2}}})", "missing field \"pct\" at line 1, column 47"},
      {R"({"a:b": {"at": 1, "at": 2}})", "duplicate field \"at\" at line 1, column 22"},
      {R"({"a:b": {"at": -1}})",
       "\"at\": expected an unsigned 64-bit integer, found -1 at line 1, column 18"},
      {R"({"a:b": {"at": 1.0}})",
       "\"at\": expected an unsigned 64-bit integer, found 1.0 at line 1, column 19"},
      {R"({"a:b": {"at": 1, "status": 3}})", "\"status\": expected a string, found 3 at line 1, column 30"},
      {R"({"a:b": {"at": 1, "source": null}})",
       "\"source\": expected a string, found null at line 1, column 32"},
      {R"({"a:b": {"at": 1, "month": {"pct": "5"}}})",
       "\"pct\": expected a number, found a string at line 1, column 38"},
      {R"({"a:b": {"at": 1, "month": {"pct": 5, "resets_at": -3}}})",
       "\"resets_at\": expected an unsigned 64-bit integer, found -3 at line 1, column 54"},
      {R"({"a:b": {"at": 1, "month": 7}})", "\"month\": expected an object, found 7 at line 1, column 29"},
      {R"([])", "expected an object, found an array at line 1, column 1"},
      {R"({"a:b": {"at": 1}} x)", "trailing characters at line 1, column 20"},
      {R"({"a:b": {"at": 1)",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1, column 16"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_usage_json(c.text), FailsWith(c.error)) << c.text;
}

TEST(Usage, ArrayFormAndLaterDuplicateRecordWins) {
  // Array elements follow the written key order: five_hour, seven_day, month, at, status, source.
  // Here the last is left off, which is allowed, and [50, 9] is a window in the same form. The
  // second "k" replaces the first record entirely, so "at" is 2.
  ASSIGN_OR_FAIL(auto map, parse_usage_json(R"({"k": {"at": 1}, "k": [[50, 9], null, null, 2, null]})"));
  EXPECT_THAT(map, ::testing::ElementsAre(Pair("k", Usage{.five_hour = Window{50, 9}, .at = 2})));
  EXPECT_THAT(parse_usage_json(R"({"k": [null, null, null]})"),
              FailsWith("invalid length 3, expected struct Usage with 6 elements at line 1, column 24"));
  EXPECT_THAT(parse_usage_json(R"({"k": [null, null, null, 1, null, "s", 0]})"),
              FailsWith("invalid length 7, expected struct Usage with 6 elements at line 1, column 41"));
}

TEST(Usage, PercentThatIsNotFiniteSurvivesARoundTrip) {
  // Written as null (JSON has no NaN); reading must not refuse what the writer wrote, or the
  // whole file and every account's figures would be lost.
  Usage usage{.five_hour = Window{std::numeric_limits<double>::infinity(), std::nullopt}, .at = 3};
  std::string text = write_usage_map_json({{"codex:default", usage}});
  EXPECT_EQ(text, R"({"codex:default":{"five_hour":{"pct":null,"resets_at":null},"seven_day":null,)"
                  R"("month":null,"at":3,"status":null,"source":""}})");
  ASSIGN_OR_FAIL(auto map, parse_usage_json(text));
  // Infinity comes back as NaN, since null does not say which non-finite value it stood for. NaN
  // is unequal to itself, so the map can't be compared as a whole here.
  EXPECT_TRUE(std::isnan(map.at("codex:default").five_hour->pct));
}

TEST(Usage, KeyOfAnAccount) {
  EXPECT_EQ(usage_key("codex", "work"), "codex:work");
  EXPECT_EQ(usage_key("claude", ""), "claude:default");
}

}  // namespace
}  // namespace lumo::records
