/*
 * Exercises read_json on three small record types. Each has a RecordKeys specialisation whose
 * fields tuple ties JSON keys to members and marks the required ones, and the reader works from
 * that table. The first tests read well-formed text into members of many kinds; the later ones fix
 * the refusals, with message and position, and the rules for a text as a whole. The
 * specialisations have to stand before the first read_json of their type, because a template must
 * be specialised before a use that would instantiate it.
 */
#include "records/RecordReader.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {

// Serves as a list element and as a map value. The defaulted equality lets the matchers compare it
// whole.
struct Inner {
  std::string name;
  std::optional<std::uint64_t> at;
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string id;
  std::string kind;
  // Starts as true so that a missing key can be told from a member reset to false.
  bool flag = true;
  std::uint16_t port = 80;
  std::int32_t delta = -1;
  double ratio = 0.5;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<std::pair<std::string, std::string>> pair;
  std::map<std::string, Inner> by_name;
  std::vector<Inner> items;
  // Takes a value of any shape. The ordered variant keeps members as they stand in the text,
  // whereas plain nlohmann::json would sort them by name and put a before z in the dump compared
  // below.
  nlohmann::ordered_json extra;
};

// Has no required key, so even {} reads. The tests of whole texts and of nesting use it because no
// missing key can get in the way of the refusal they look for.
struct AllOptional {
  std::optional<std::string> a;
  std::uint64_t b = 7;
};

template <>
struct RecordKeys<Inner> {
  static constexpr auto fields = std::make_tuple(required("name", &Inner::name), key("at", &Inner::at));
};

template <>
struct RecordKeys<Sample> {
  // The order of this tuple also decides which missing key is reported: id stands before kind, so
  // {} is refused for id.
  static constexpr auto fields = std::make_tuple(
      required("id", &Sample::id), required("kind", &Sample::kind), key("flag", &Sample::flag),
      key("port", &Sample::port), key("delta", &Sample::delta), key("ratio", &Sample::ratio),
      key("u32", &Sample::u32), key("u64", &Sample::u64), key("note", &Sample::note),
      key("tags", &Sample::tags), key("pair", &Sample::pair), key("by_name", &Sample::by_name),
      key("items", &Sample::items), key("extra", &Sample::extra));
};

template <>
struct RecordKeys<AllOptional> {
  static constexpr auto fields = std::make_tuple(key("a", &AllOptional::a), key("b", &AllOptional::b));
};

namespace {

using lumo::testing::FailsWith;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(RecordReader, ReadsEveryKindAndKeepsDefaultsForMissingKeys) {
  // The integers sit at the edges of their types, such as 65535 for 16 bits and -2147483648 for
  // signed 32 bits. The text gives kind before id, which shows that members may come in another
  // order than in the key table.
  ASSIGN_OR_FAIL(auto rec, read_json<Sample>(R"({
    "kind": "k", "id": "a1", "port": 65535, "delta": -2147483648, "ratio": 12,
    "u32": 4294967295, "u64": 18446744073709551615, "note": null, "tags": ["x", "y"],
    "pair": ["p", "q"], "by_name": {"one": {"name": "n1"}, "one": {"name": "n2", "at": 5}},
    "items": [{"name": "i", "at": null}], "extra": {"z": [1, {"b": 2}], "a": null}
  })"));
  EXPECT_EQ(rec.id, "a1");
  EXPECT_EQ(rec.kind, "k");
  EXPECT_TRUE(rec.flag);  // missing: the member's default
  EXPECT_EQ(rec.port, 65535);
  EXPECT_EQ(rec.delta, INT32_MIN);
  // A double accepts a number written without a fraction, here 12. The reverse does not hold: an
  // integer member refuses 7.0.
  EXPECT_EQ(rec.ratio, 12.0);
  EXPECT_EQ(rec.u32, UINT32_MAX);
  EXPECT_EQ(rec.u64, UINT64_MAX);
  EXPECT_EQ(rec.note, std::nullopt);
  EXPECT_THAT(rec.tags, ElementsAre("x", "y"));
  EXPECT_EQ(rec.pair, std::make_pair(std::string("p"), std::string("q")));
  // A repeated map member: the later one replaces the earlier.
  EXPECT_THAT(rec.by_name, ElementsAre(Pair("one", Inner{"n2", 5})));
  EXPECT_THAT(rec.items, ElementsAre(Inner{"i", std::nullopt}));
  // Any value keeps members in text order.
  EXPECT_EQ(rec.extra.dump(), R"({"z":[1,{"b":2}],"a":null})");
}

TEST(RecordReader, RecordOfDefaultsFromAnEmptyObject) {
  ASSIGN_OR_FAIL(auto rec, read_json<AllOptional>(" {}\n"));
  EXPECT_EQ(rec.a, std::nullopt);
  EXPECT_EQ(rec.b, 7u);
}

TEST(RecordReader, UnknownMembersAreSkipped) {
  // ID and Kind differ from the real keys in case, so they are unknown members and their wrong
  // types do not matter. The unknown x stands there twice, so the refusal of duplicates does not
  // extend to unknown members.
  ASSIGN_OR_FAIL(
      auto rec,
      read_json<Sample>(
          R"({"x": [{"y": [1, {"z": []}]}], "id": "a", "ID": 5, "x": 1, "kind": "k", "Kind": {}})"));
  EXPECT_EQ(rec.id, "a");
  EXPECT_EQ(rec.kind, "k");
}

TEST(RecordReader, RefusalsNameTheKeyAndThePosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is that of the last character consumed when the reader refuses. For null or a
  // string that is its own last character, so the null after "id" gives column 11. The end of a
  // number is known only once the next character has been read, so the 1 at column 34 is reported
  // at 35. A missing key is reported at the closing brace, when no more members can come.
  const Case cases[] = {
      // Missing keys are checked in key order, not text order.
      {"{}", "missing field \"id\" at line 1, column 2"},
      {R"({"note": "x"})", "missing field \"id\" at line 1, column 13"},
      {R"({"kind": "k"})", "missing field \"id\" at line 1, column 13"},
      // A name that differs in case is an unknown member; the key is still missing.
      {R"({"Id": "a", "kind": "k"})", "missing field \"id\" at line 1, column 24"},
      {"{\"id\": \"a\",\n \"kind\": \"k\",\n \"id\": \"a\"}", "duplicate field \"id\" at line 3, column 5"},
      {R"({"id": null, "kind": "k"})", "\"id\": expected a string, found null at line 1, column 11"},
      {R"({"id": "a", "kind": "k", "flag": "true"})",
       "\"flag\": expected true or false, found a string at line 1, column 39"},
      {R"({"id": "a", "kind": "k", "flag": 1})",
       "\"flag\": expected true or false, found 1 at line 1, column 35"},
      {R"({"id": "a", "kind": "k", "u64": "7"})",
       "\"u64\": expected an unsigned 64-bit integer, found a string at line 1, column 35"},
      {R"({"id": "a", "kind": "k", "u64": 7.0})",
       "\"u64\": expected an unsigned 64-bit integer, found 7.0 at line 1, column 36"},
      {R"({"id": "a", "kind": "k", "u64": -7})",
       "\"u64\": expected an unsigned 64-bit integer, found -7 at line 1, column 35"},
      {R"({"id": "a", "kind": "k", "u64": 18446744073709551616})",
       "\"u64\": expected an unsigned 64-bit integer, found 18446744073709551616 at line 1, column 53"},
      {R"({"id": "a", "kind": "k", "u32": 1.2e1})",
       "\"u32\": expected an unsigned 32-bit integer, found 1.2e1 at line 1, column 38"},
      {R"({"id": "a", "kind": "k", "port": 65536})",
       "\"port\": expected an unsigned 16-bit integer, found 65536 at line 1, column 39"},
      {R"({"id": "a", "kind": "k", "delta": 2147483648})",
       "\"delta\": expected a signed 32-bit integer, found 2147483648 at line 1, column 45"},
      {R"({"id": "a", "kind": "k", "ratio": "1"})",
       "\"ratio\": expected a number, found a string at line 1, column 37"},
      {R"({"id": "a", "kind": "k", "tags": ["x", 1]})",
       "\"tags\": expected a string, found 1 at line 1, column 41"},
      {R"({"id": "a", "kind": "k", "pair": ["x"]})",
       "\"pair\": expected a pair of strings at line 1, column 39"},
      {R"({"id": "a", "kind": "k", "pair": ["x", "y", "z"]})",
       "\"pair\": expected a pair of strings at line 1, column 47"},
      // One bad element refuses the whole list, and the record with it.
      {R"({"id": "a", "kind": "k", "items": [{"name": "i"}, {"at": 1}]})",
       "missing field \"name\" at line 1, column 59"},
      // Inside a map the member name is the key that is named.
      {R"({"id": "a", "kind": "k", "by_name": {"x": 5}})",
       "\"x\": expected an object, found 5 at line 1, column 44"},
      {"[]", "expected an object, found an array at line 1, column 1"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(read_json<Sample>(c.text), FailsWith(c.error)) << c.text;
}

TEST(RecordReader, WholeTextRules) {
  struct Case {
    // A std::string rather than a C string, because one case contains a NUL byte, which would end
    // the latter early.
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"\r\n\t {\"b\": 1} \n\n", nullptr},
      {"{\"b\": 1} {\"b\": 2}",
       "trailing characters at line 1, column 10"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1, column 1"},
      {"  \n ",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "2, column 1"},
      {"\xEF\xBB\xBF{}", "a byte-order mark is not JSON at line 1, column 1"},
      // nlohmann alone would end the text at the NUL and read the object before it.
      {std::string("{\"b\": 1}\n\0{", 11), "a NUL byte is not JSON at line 2, column 1"},
      {"{\"b\": 1",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1, column 7"},
      // An unknown member must still be well-formed JSON.
      {"{\"x\": [1, }",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1, column "
       "11"},
      {"{\"a\": \"\xC3\x28\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at "
       "line 1, column 9"},
  };
  for (const auto& c : cases) {
    if (c.error)
      EXPECT_THAT(read_json<AllOptional>(c.text), FailsWith(c.error)) << c.text;
    else
      EXPECT_THAT(read_json<AllOptional>(c.text), lumo::testing::IsOk()) << c.text;
  }
}

TEST(RecordReader, NestingBeyondTheLimitIsRefused) {
  // The enclosing object takes up one level itself, so kMaxJsonDepth arrays inside it make 129
  // levels where 128 are allowed. The limit applies although x is an unknown member whose value is
  // skipped.
  std::string deep =
      "{\"x\": " + std::string(base::kMaxJsonDepth, '[') + std::string(base::kMaxJsonDepth, ']') + "}";
  EXPECT_THAT(read_json<AllOptional>(deep), lumo::testing::FailsContaining("nesting deeper than 128 levels"));
  // One array fewer brings the depth to exactly 128, which still reads. The b after it shows that
  // the reader finds its place again behind the skipped value.
  std::string fits = "{\"x\": " + std::string(base::kMaxJsonDepth - 1, '[') +
                     std::string(base::kMaxJsonDepth - 1, ']') + ", \"b\": 3}";
  ASSIGN_OR_FAIL(auto rec, read_json<AllOptional>(fits));
  EXPECT_EQ(rec.b, 3u);
}

}  // namespace
}  // namespace lumo::records
