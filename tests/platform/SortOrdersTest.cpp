/*
 * Pins down the order that each sorting function gives to paths, models, chats, displays, history
 * entries, candidates and versions. Most tests give every element an id, sort with key functions
 * or JSON fields, and compare the ids that come out. Several inputs hold elements with equal keys,
 * which have to keep the order they came in, so an unstable sort could fail here.
 */
#include "platform/SortOrders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::platform {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

// A list element whose `id` shows where it ended up.
struct Item {
  std::string id;
  std::string group;
  std::string label;
  std::uint64_t time = 0;
};

// Works for any element type with an id member, including the structs that single tests declare
// for themselves.
template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const T& item : items)
    out.push_back(item.id);
  return out;
}

std::vector<std::string> json_ids(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const Json& item : items)
    out.push_back(item.at("id").get<std::string>());
  return out;
}

TEST(SortOrdersTest, PathSetComparesComponentsByBytesAndCollapsesEqualPaths) {
  // Nine paths go in and seven come out, because "a/b", "a//b/" and "a/./b" have the same
  // components.
  std::vector<std::filesystem::path> paths = {"b", "a.txt", "a/b", "a", "B", "é", "z", "a//b/", "a/./b"};
  sort_path_set(paths);
  // By whole text "a.txt" would precede "a/b" ('.' < '/'); by component "a" < "a.txt". "é" is
  // 0xC3 0xA9 and sorts after "z" as bytes, before "a" if compared as signed chars.
  EXPECT_THAT(paths, ElementsAre("B", "a", "a/b", "a.txt", "b", "z", "é"));
}

TEST(SortOrdersTest, PathSetKeepsTheFirstOfEqualPaths) {
  // Equal paths are spelled differently here, so the result shows which one survived: the first,
  // with its spelling untouched.
  std::vector<std::filesystem::path> paths = {"a//b/", "a/./b", "a/b"};
  sort_path_set(paths);
  EXPECT_THAT(paths, ElementsAre("a//b/"));
}

TEST(SortOrdersTest, ModelsByGroupThenLabelInByteOrder) {
  // Capitals come before small letters as bytes, so "Zeta" precedes "anthropic" and "Opus"
  // precedes "haiku". Items 4 and 6 are equal in both keys and stay in that order.
  std::vector<Item> models = {
      {"1", "openai", "gpt"},      {"2", "anthropic", "sonnet"}, {"3", "anthropic", "Opus"},
      {"4", "anthropic", "haiku"}, {"5", "Zeta", "x"},           {"6", "anthropic", "haiku"},
  };
  sort_models(
      models, [](const Item& m) { return m.group; }, [](const Item& m) { return m.label; });
  EXPECT_THAT(ids(models), ElementsAre("5", "3", "4", "6", "2", "1"));
}

TEST(SortOrdersTest, QuietChatsMostRecentFirst) {
  // "a" and "c" share the time 5 and keep their order.
  std::vector<Item> chats = {{"a", "", "", 5}, {"b", "", "", 9}, {"c", "", "", 5}, {"d", "", "", 1}};
  sort_quiet_chats(chats, [](const Item& c) { return c.time; });
  EXPECT_THAT(ids(chats), ElementsAre("b", "a", "c", "d"));
}

TEST(SortOrdersTest, DisplaysPrimaryFirstThenLeftThenTop) {
  struct Display {
    std::string id;
    DisplayKey key;
  };
  // The key holds the primary flag, then left, then top. A display at -1280 comes before those at
  // 1920, and among these top 0 comes before 500.
  std::vector<Display> displays = {
      {"right-low", {false, 1920, 500}}, {"right-high", {false, 1920, 0}},   {"left", {false, -1280, 0}},
      {"primary", {true, 0, 0}},         {"right-high-2", {false, 1920, 0}},
  };
  sort_displays(displays, [](const Display& d) { return d.key; });
  EXPECT_THAT(ids(displays), ElementsAre("primary", "left", "right-high", "right-high-2", "right-low"));
}

TEST(SortOrdersTest, ChatsByUpdatedNewestFirstWithUnreadableValuesAsZero) {
  // A missing, text, negative or fractional time counts as 0, so those four end up last in their
  // input order, even the 50.5. The huge value is the largest unsigned 64-bit number; read as
  // signed it would be -1 and lose its first place.
  std::vector<Json> chats = {
      {{"id", "missing"}},
      {{"id", "old"}, {"updated", 10}},
      {{"id", "text"}, {"updated", "99"}},
      {{"id", "new"}, {"updated", 30}},
      {{"id", "negative"}, {"updated", -5}},
      {{"id", "old-2"}, {"updated", 10}},
      {{"id", "fraction"}, {"updated", 50.5}},
      {{"id", "huge"}, {"updated", 18446744073709551615ULL}},
  };
  sort_chats_by_updated(chats);
  EXPECT_THAT(json_ids(chats),
              ElementsAre("huge", "new", "old", "old-2", "missing", "text", "negative", "fraction"));
}

TEST(SortOrdersTest, HistoryByTsOldestFirstWithMissingValuesFirst) {
  std::vector<Json> entries = {
      {{"id", "b"}, {"ts", 20}},   {{"id", "a"}, {"ts", 10}},         {{"id", "none"}},
      {{"id", "b-2"}, {"ts", 20}}, {{"id", "null"}, {"ts", nullptr}},
  };
  sort_history_by_ts(entries);
  // A null ts is treated like a missing one, and both come before 10 in the order they were given.
  EXPECT_THAT(json_ids(entries), ElementsAre("none", "null", "a", "b", "b-2"));
}

TEST(SortOrdersTest, CandidatesByTierThenTimesDescending) {
  struct Candidate {
    std::string id;
    CandidateKey key;
  };
  // The lowest tier comes first, then both times count downwards. "tier1-old" has 900 as its
  // second time but loses on the first, 5 against 50; the second only decides between the two with
  // 50.
  std::vector<Candidate> candidates = {
      {"tier2", {2, 100, 100}},    {"tier1-old", {1, 5, 900}}, {"tier1-new", {1, 50, 0}},
      {"tier1-new-b", {1, 50, 7}}, {"tier0", {0, 0, 0}},
  };
  sort_candidates(candidates, [](const Candidate& c) { return c.key; });
  EXPECT_THAT(ids(candidates), ElementsAre("tier0", "tier1-new-b", "tier1-new", "tier1-old", "tier2"));
}

TEST(SortOrdersTest, CandidatesAreCutToTheBestSixty) {
  struct Candidate {
    std::string id;
    CandidateKey key;
  };
  std::vector<Candidate> candidates;
  // Tiers fall as i grows, so the best candidates are at the end and cutting before sorting would
  // lose them. Item 69 has tier 0 and item 10 has tier 59, the sixtieth and last one kept.
  for (std::uint32_t i = 0; i < 70; ++i)
    candidates.push_back({std::to_string(i), {69 - i, 0, 0}});
  sort_candidates(candidates, [](const Candidate& c) { return c.key; });
  ASSERT_EQ(candidates.size(), kMaxCandidates);
  EXPECT_EQ(candidates.front().id, "69");
  EXPECT_EQ(candidates.back().id, "10");
}

TEST(SortOrdersTest, AdapterVersionsNewestFirst) {
  struct Version {
    std::string id;
    VersionTriple triple;
  };
  // The parts are compared as numbers, so 1.10.0 is newer than 1.9.3 although its text sorts
  // lower. The two entries with the triple 1, 10, 0 keep their order.
  std::vector<Version> versions = {
      {"1.9.3", {1, 9, 3}}, {"1.10.0", {1, 10, 0}},   {"0.99.99", {0, 99, 99}},
      {"2.0.0", {2, 0, 0}}, {"1.10.0-b", {1, 10, 0}}, {"1.10.1", {1, 10, 1}},
  };
  sort_adapter_versions(versions, [](const Version& v) { return v.triple; });
  EXPECT_THAT(ids(versions), ElementsAre("2.0.0", "1.10.1", "1.10.0", "1.10.0-b", "1.9.3", "0.99.99"));
}

}  // namespace
}  // namespace lumo::platform
