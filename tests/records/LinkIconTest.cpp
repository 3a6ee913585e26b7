/*
 * Checks cached link icons from creation to use. An entry holds a MIME type, base64 data and a
 * time in seconds; with the first two null it records that no icon was found. Entries are written
 * and parsed as JSON, judged by age in is_fresh, and turned into a data URL. collect_link_icon
 * combines these steps for one cache file and yields nothing if any of them fails.
 */
#include "records/LinkIcon.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using link_icon::IconCacheEntry;
using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using ::testing::Optional;
using ::testing::Pair;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kDay = 86'400;

TEST(LinkIcon, WrittenCompactWithNullsForANegativeEntry) {
  // The explicit length 9 keeps the trailing NUL, which a plain C string would lose. Nine bytes
  // encode to twelve base64 characters without padding.
  auto found = found_icon_entry("image/png", std::string("\x89PNG\r\n\x1a\n\0", 9), kNow);
  EXPECT_EQ(write_link_icon_entry(found), R"({"mime":"image/png","data":"iVBORw0KGgoA","at":1700000000})");
  EXPECT_EQ(write_link_icon_entry(no_icon_entry(kNow)), R"({"mime":null,"data":null,"at":1700000000})");
  EXPECT_THAT(parse_link_icon_entry(write_link_icon_entry(found)), HasValue(found));
}

TEST(LinkIcon, Reading) {
  struct Case {
    const char* text;
    // Holds either the expected entry or an error whose message must occur in the actual one.
    Result<IconCacheEntry> expected;
  };
  // Only "at" is required in an object, but the array form needs all three values, so [null,null]
  // is refused. Trailing whitespace is allowed, other trailing text is not. A nested unknown
  // "etag" is skipped.
  const Case cases[] = {
      {R"({"at":5})", IconCacheEntry{std::nullopt, std::nullopt, 5}},
      {R"({"mime":"image/svg+xml","data":"PHN2Zz4=","at":18446744073709551615,"etag":{"x":[]}})",
       IconCacheEntry{"image/svg+xml", "PHN2Zz4=", UINT64_MAX}},
      {R"(["image/x-icon",null,7])", IconCacheEntry{"image/x-icon", std::nullopt, 7}},
      {R"({"mime":"image/png","data":"AA=="})", Error("missing field \"at\"")},
      {R"([null,null])", Error("invalid length 2, expected struct IconCacheEntry with 3 elements")},
      {R"([null,null,1,2])", Error("invalid length 4, expected struct IconCacheEntry with 3 elements")},
      {R"({"at":-1})", Error("\"at\": expected an unsigned 64-bit integer, found -1")},
      {R"({"at":1.0})", Error("\"at\": expected an unsigned 64-bit integer, found 1.0")},
      {R"({"at":1,"mime":5})", Error("\"mime\": expected a string, found 5")},
      {R"({"at":1,"at":1})", Error("duplicate field \"at\"")},
      {"{\"at\":1}\n\t ", IconCacheEntry{std::nullopt, std::nullopt, 1}},
      {R"({"at":1}x)", Error("trailing characters")},
  };
  for (const auto& c : cases) {
    auto entry = parse_link_icon_entry(c.text);
    if (c.expected)
      EXPECT_THAT(entry, HasValue(*c.expected)) << c.text;
    else
      EXPECT_THAT(entry, FailsContaining(c.expected.error().message())) << c.text;
  }
}

TEST(LinkIcon, Freshness) {
  struct Case {
    IconCacheEntry entry;
    bool fresh;
  };
  // An entry with a MIME type lasts 30 days and one without lasts 7, and the limit itself is
  // already stale. At 30 days the age is 2,592,000 seconds and the entry is refused; one second
  // less and it is fresh. Times after kNow must not wrap around in unsigned subtraction.
  const Case cases[] = {
      {{"image/png", "AA==", kNow - 29 * kDay}, true},
      {{"image/png", "AA==", kNow - 31 * kDay}, false},
      {{"image/png", "AA==", kNow - 30 * kDay}, false},  // exactly 30 days is no longer fresh
      {{"image/png", "AA==", kNow - 30 * kDay + 1}, true},
      {{std::nullopt, std::nullopt, kNow - 6 * kDay}, true},
      {{std::nullopt, std::nullopt, kNow - 8 * kDay}, false},
      {{std::nullopt, std::nullopt, kNow - 7 * kDay}, false},
      {{"image/png", std::nullopt, kNow - 29 * kDay}, true},  // "mime" decides the period
      {{"image/png", "AA==", kNow + 1000 * kDay}, true},      // from the future: age 0
      {{std::nullopt, std::nullopt, UINT64_MAX}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_fresh(c.entry, kNow), c.fresh) << c.entry.at;
}

TEST(LinkIcon, DataUrlAndCollection) {
  // A data URL needs both the type and the data; either one alone gives nullopt.
  EXPECT_EQ(icon_data_url({"image/png", "AA==", 0}), "data:image/png;base64,AA==");
  EXPECT_EQ(icon_data_url({"image/png", std::nullopt, 0}), std::nullopt);
  EXPECT_EQ(icon_data_url({std::nullopt, "AA==", 0}), std::nullopt);

  const std::string fresh = write_link_icon_entry({"image/png", "AA==", kNow - kDay});
  // The key is the file name without its ".json" ending, so a leftover ".json.tmp" or a name
  // without the ending is ignored.
  EXPECT_THAT(collect_link_icon("github.com.json", fresh, kNow),
              Optional(Pair("github.com", "data:image/png;base64,AA==")));
  EXPECT_EQ(collect_link_icon("github.com.json.tmp", fresh, kNow), std::nullopt);
  EXPECT_EQ(collect_link_icon("github.com", fresh, kNow), std::nullopt);
  EXPECT_EQ(collect_link_icon("a.json", write_link_icon_entry({"image/png", "AA==", kNow - 31 * kDay}), kNow),
            std::nullopt);
  EXPECT_EQ(collect_link_icon("a.json", write_link_icon_entry({"image/png", std::nullopt, kNow}), kNow),
            std::nullopt);
  EXPECT_EQ(collect_link_icon("a.json", write_link_icon_entry(no_icon_entry(kNow)), kNow), std::nullopt);
  // A file that does not parse, here for want of "at", is skipped like a stale one, without an
  // error.
  EXPECT_EQ(collect_link_icon("a.json", R"({"mime":"image/png","data":"AA=="})", kNow), std::nullopt);
}

}  // namespace
}  // namespace lumo::records
