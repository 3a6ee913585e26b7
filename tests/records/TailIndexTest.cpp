/*
 * Fixes the text form and the in-memory handling of the tail index, a map from file path to entry.
 * Entries are written as objects and read back from objects or arrays, and a single bad one
 * refuses the whole text. In memory, a put or a prune that removes something sets a changed mark.
 * Taking the pending write hands out the JSON and clears that mark, so the checks of the mark
 * depend on the order of the calls.
 */
#include "records/TailIndex.h"

#include "Matchers.h"
#include "records/AgentSummaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Pair;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The ino is 2^53 - 1, the top of the range in which a double holds every whole number exactly.
// The state goes through text because the summary is an ordered_json value while the entry stores
// a JsonValue.
AgentIndexEntry codex_entry() {
  return {.size = 120,
          .mtime = 1700000000000,
          .ino = (std::uint64_t{0x1FFFFF} << 32) | 0xFFFFFFFF,
          .offset = 100,
          .head = kEmptyDigest,
          .tail = kEmptyDigest,
          .state = JsonValue::parse(
              codex_meta_to_value({.id = "c", .cwd = "/w", .created_ms = 1, .seen = true}).dump()),
          .ver = kCodexMetaVersion};
}

TEST(TailIndex, EntryWrittenCompactWithEightKeys) {
  // Numeric fields not set here still appear, as 0, so the entry keeps its eight keys in a fixed
  // order.
  const std::string out = write_tail_index_json(
      {{"k",
        {.size = 1, .offset = 1, .head = "h", .tail = "t", .state = JsonValue::parse(R"({"a":[1,null]})")}}});
  EXPECT_EQ(
      out,
      R"({"k":{"size":1,"mtime":0,"ino":0,"offset":1,"head":"h","tail":"t","state":{"a":[1,null]},"ver":0}})");
}

TEST(TailIndex, FileRoundTripIsOneLine) {
  AgentIndexMap map = {{"C:/Users/me/.codex/sessions/a.jsonl", codex_entry()},
                       {"/home/me/.pi/agent/s.jsonl", {.state = JsonValue::parse("{}")}}};
  std::string text = write_tail_index_json(map);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_THAT(parse_tail_index_json(text), HasValue(map));
  EXPECT_EQ(write_tail_index_json({}), "{}");
  // The summary comes back whole out of "state".
  EXPECT_THAT(deserialize_codex_meta(nlohmann::ordered_json::parse(
                  parse_tail_index_json(text)->at("C:/Users/me/.codex/sessions/a.jsonl").state.dump())),
              HasValue(CodexMeta{.id = "c", .cwd = "/w", .created_ms = 1, .seen = true}));
}

TEST(TailIndex, ReadingEntries) {
  // The same file twice keeps the later entry; a key not of the eight is skipped; no "ver" is 0;
  // "state" keeps any value, key order and all.
  ASSIGN_OR_FAIL(auto map, parse_tail_index_json(R"({
    "f": {"size":1,"mtime":1,"ino":1,"offset":1,"head":"","tail":"","state":null,"ver":3},
    "f": {"size":2,"mtime":2,"ino":2,"offset":2,"head":"","tail":"","state":{"z":1,"a":{"b":[]}},"x":{"ver":9}},
    "g": [3,3,3,3,"h","t",[1]]
  })"));
  // The array under "g" has seven elements and no last "ver", which is accepted as 0. The 9 inside
  // the skipped "x" object must not end up in the "ver" of "f".
  EXPECT_THAT(map, ElementsAre(Pair("f", AgentIndexEntry{2, 2, 2, 2, "", "", JsonValue::parse(R"({"z":1,"a":{"b":[]}})"), 0}),
                               Pair("g", AgentIndexEntry{3, 3, 3, 3, "h", "t", JsonValue::parse("[1]"), 0})));
}

TEST(TailIndex, OneRefusedEntryEmptiesTheWholeIndex) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions mark where the reader noticed the problem: the closing quote of a repeated key
  // (column 21), the brace that ends an entry lacking a field (column 64), or one past a number,
  // since a number ends only when the next character is seen. The 20 digits of the oversized
  // "size" fill columns 14 to 33, hence 34.
  const Case cases[] = {
      {R"({"f":{"size":1,"size":1,"mtime":1,"ino":1,"offset":1,"head":"","tail":"","state":0}})",
       "duplicate field \"size\" at line 1, column 21"},
      {R"({"f":{"size":1,"mtime":1,"ino":1,"offset":1,"head":"","tail":""}})",
       "missing field \"state\" at line 1, column 64"},
      {R"({"f":{"size":1,"mtime":1,"ino":1,"offset":1,"head":"","tail":"","state":0,"ver":4294967296}})",
       "\"ver\": expected an unsigned 32-bit integer, found 4294967296 at line 1, column 91"},
      {R"({"f":{"size":18446744073709551616,"mtime":1,"ino":1,"offset":1,"head":"","tail":"","state":0}})",
       "\"size\": expected an unsigned 64-bit integer, found 18446744073709551616 at line 1, column 34"},
      {R"({"f":{"size":1,"mtime":1,"ino":1,"offset":1,"head":5,"tail":"","state":0}})",
       "\"head\": expected a string, found 5 at line 1, column 53"},
      {R"({"f":[1,1,1,1,"","")",
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1, column 19"},
      {R"({"f":[1,1,1,1,"",""]})",
       "invalid length 6, expected struct AgentIndexEntry with 8 elements at line 1, column 20"},
      {R"({"f":[1,1,1,1,"","",0,0,0]})",
       "invalid length 9, expected struct AgentIndexEntry with 8 elements at line 1, column 26"},
      {R"({} {})", "trailing characters at line 1, column 4"},
      {R"([])", "expected an object, found an array at line 1, column 1"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_tail_index_json(c.text), FailsWith(c.error)) << c.text;
  // The largest "ver" that fits 32 bits; one more is refused above.
  EXPECT_THAT(parse_tail_index_json(R"({"f":[1,1,1,1,"","",{},4294967295]})"),
              HasValue(AgentIndexMap{
                  {"f", AgentIndexEntry{1, 1, 1, 1, "", "", JsonValue::parse("{}"), 4294967295u}}}));
}

TEST(TailIndex, StateThatIsNoJsonIsWrittenAsNull) {
  // The file stays readable; null then reads as no summary, so the session is read afresh.
  EXPECT_EQ(write_tail_index_json({{"k", {.state = JsonValue::parse("{broken")}}}),
            R"({"k":{"size":0,"mtime":0,"ino":0,"offset":0,"head":"","tail":"","state":null,"ver":0}})");
}

TEST(TailIndex, MapOperationsAndTheChangedMark) {
  AgentIndex index;
  EXPECT_EQ(take_tail_index_write(index), std::nullopt);
  // The key function turns backslashes into forward slashes. Lookups compare the resulting text
  // exactly, so callers must build their keys the same way.
  agent_index_put(index, agent_index_key(R"(C:\Users\me\.codex\a.jsonl)"), codex_entry());
  EXPECT_THAT(agent_index_keys(index), ElementsAre("C:/Users/me/.codex/a.jsonl"));
  EXPECT_EQ(agent_index_get(index, "C:/Users/me/.codex/a.jsonl"), codex_entry());
  EXPECT_EQ(agent_index_get(index, "c:/users/me/.codex/a.jsonl"), std::nullopt);  // exact text

  auto written = take_tail_index_write(index);
  ASSERT_TRUE(written);
  EXPECT_THAT(parse_tail_index_json(*written), HasValue(index.entries));
  EXPECT_EQ(take_tail_index_write(index), std::nullopt);

  // Putting the same entry again still marks a change.
  agent_index_put(index, "C:/Users/me/.codex/a.jsonl", codex_entry());
  // This call also clears the mark, which the check of index.changed after the first prune relies
  // on.
  EXPECT_TRUE(take_tail_index_write(index));

  // The list names keys to drop, not keys to keep. An unknown key removes nothing and sets no
  // mark, so no needless write follows.
  EXPECT_EQ(prune_agent_index(index, {"gone.jsonl"}), 0u);
  EXPECT_FALSE(index.changed);
  EXPECT_EQ(prune_agent_index(index, {"C:/Users/me/.codex/a.jsonl", "gone.jsonl"}), 1u);
  EXPECT_TRUE(index.changed);
  EXPECT_TRUE(index.entries.empty());
}

}  // namespace
}  // namespace lumo::records
