/*
 * Checks the record of deleted chats and the set of agent-internal ids, both kept as indented
 * JSON. Deleted chats form a list in order of deletion, where with_chat_deleted replaces an
 * earlier record of the same chat. The ids form a sorted set, and adding to it reports whether it
 * grew, so a caller can skip writing when nothing changed.
 */
#include "records/DeletedChats.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::HasValue;
using ::testing::ElementsAre;

TEST(DeletedChats, WrittenIndentedAndReadBack) {
  std::vector<Deleted> list = {{"s1", "claude", "Fix it", 5}, {"s2", "codex", "", 6}};
  EXPECT_EQ(write_deleted_json(list), R"([
  {
    "id": "s1",
    "harness": "claude",
    "title": "Fix it",
    "at": 5
  },
  {
    "id": "s2",
    "harness": "codex",
    "title": "",
    "at": 6
  }
])");
  EXPECT_THAT(parse_deleted_json(write_deleted_json(list)), HasValue(list));
  EXPECT_EQ(write_deleted_json({}), "[]");
}

TEST(DeletedChats, Reading) {
  struct Case {
    const char* text;
    bool reads;
  };
  // One bad element makes the whole list unreadable, even after a good one. Times must be unsigned
  // integers, so -1 and 1.5 fail.
  const Case cases[] = {
      {R"([{"id": "a", "harness": "pi", "at": 1, "extra": {"x": []}}])", true},  // title defaults to ""
      {R"([["a", "pi", "t", 1]])", true},                                         // array form
      {R"([{"id": "a", "harness": "pi", "at": -1}])", false},
      {R"([{"id": "a", "harness": "pi", "at": 1.5}])", false},
      {R"([{"id": "a", "harness": "pi", "at": 1}, {"id": "b", "at": 2}])", false},  // one bad element
      {R"([{"id": "a", "id": "a", "harness": "pi", "at": 1}])", false},
      {"[] x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deleted_json(c.text).has_value(), c.reads) << c.text;
  EXPECT_THAT(parse_deleted_json(R"([{"id": "a", "harness": "pi", "at": 1}])"),
              HasValue(std::vector<Deleted>{{"a", "pi", "", 1}}));
}

TEST(DeletedChats, DeletingTwiceKeepsOneRecordAtTheEnd) {
  // The record of "a" from time 1 is removed and the one from time 3 goes behind "b", so the list
  // stays ordered by deletion.
  auto list = with_chat_deleted({{"a", "pi", "x", 1}, {"b", "pi", "y", 2}}, {"a", "pi", "x", 3});
  EXPECT_THAT(list, ElementsAre(Deleted{"b", "pi", "y", 2}, Deleted{"a", "pi", "x", 3}));
}

TEST(AgentInternalIds, SortedUniqueAndOnlyRewrittenWhenGrown) {
  ASSIGN_OR_FAIL(auto set, parse_agent_internal_json(R"(["c", "a", ""])"));
  // Both ids are present already and the empty one is ignored, so nothing grew; "b" below is new
  // and returns true.
  EXPECT_FALSE(add_agent_internal_ids(set, {"a", "", "c"}));
  EXPECT_TRUE(add_agent_internal_ids(set, {"b"}));
  EXPECT_EQ(write_agent_internal_json(set), "[\n  \"a\",\n  \"b\",\n  \"c\"\n]");
}

}  // namespace
}  // namespace lumo::records
