/*
 * Parses JSON text into an ordered_json tree with parse_json, and checks both what comes back and
 * how failures are worded. The first tests cover the parser: order of names, error positions, the
 * depth limit, the duplicate report and the time for a wide object. They compare trees through
 * compact_json, since its text shows the order of members as well as their values. The later tests
 * build their trees with ordered_json::parse, so the member readers are judged apart from
 * parse_json.
 */
#include "base/JsonTree.h"

#include "Matchers.h"
#include "base/JsonReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace lumo::base {
namespace {

using nlohmann::ordered_json;

// Builds text exactly depth levels deep: nested(2) is [[]] and nested(2, '{') is {"k":{"k":0}}. It
// holds no whitespace, so it equals its own compact form.
std::string nested(std::size_t depth, char open = '[') {
  const char close = open == '[' ? ']' : '}';
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += open == '[' ? "[" : "{\"k\":";
  // The innermost array may stay empty, but the innermost "k" needs a value or the text would not
  // be JSON.
  text += open == '[' ? "" : "0";
  return text + std::string(depth, close);
}

TEST(JsonTree, ParsesAsTheStrictParserDoesKeepingOrder) {
  struct Case {
    std::string text;
    std::string compact;
  } cases[] = {
      {" {\"b\":1,\"a\":[true,null,-2,1.5,\"\\u00e9\"]}\r\n", R"({"b":1,"a":[true,null,-2,1.5,"é"]})"},
      // Of a name given twice the later value is kept, in the earlier one's place.
      {R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
      {"\xEF\xBB\xBF[1]", "[1]"},  // a byte-order mark is passed over
      {"\"x\"", "\"x\""},
  };
  for (const Case& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(compact_json(*value), c.compact);
  }
}

TEST(JsonTree, RefusesWithThePositionAndWithoutTheBytes) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{} x", "trailing characters at line 1, column 4"},
      {std::string("{\"a\":1}\0 junk", 12), "a NUL byte is not JSON at line 1, column 8"},
      {"[1,\n\"secret\" 2]",
       "syntax error while parsing array - unexpected number literal; expected ']' at line 2, column 10"},
      {R"(["\ud800"])",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
       "followed by U+DC00..U+DFFF at line 1, column 9"},
      {"[\"a\xff\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1, column 4"},
      {"{\"a\":",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
       "line 1, column 5"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1, column 1"},
      {nested(kMaxJsonDepth + 1), "nesting deeper than 128 levels at line 1, column 129"},
      {"{\"a\":\n " + nested(kMaxJsonDepth, '{') + "}",
       "nesting deeper than 128 levels at line 2, column 637"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(parse_json(c.text), lumo::testing::FailsWith(c.message)) << c.text.substr(0, 40);
}

// The limit is inclusive: kMaxJsonDepth levels parse and one more is refused, with arrays and
// objects counted alike.
TEST(JsonTree, NestingIsBoundedAtTheLimit) {
  for (char open : {'[', '{'}) {
    auto fits = parse_json(nested(kMaxJsonDepth, open));
    ASSERT_TRUE(fits) << open;
    EXPECT_EQ(compact_json(*fits), nested(kMaxJsonDepth, open));
    EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, open))) << open;
    // Far deeper text is refused as quickly, and nothing recurses on the way.
    EXPECT_FALSE(parse_json(nested(1'000'000, open))) << open;
  }
}

// The path leads to the object that holds the repeated name, with array positions written as
// decimal text; an empty path is the outermost object. First means first met in the text: in the
// third row the inner "k" repeats before the outer "x" does, so "k" is reported. The same name in
// two different objects is no duplicate.
TEST(JsonTree, NotesTheFirstDuplicateName) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> path;
    std::string name;
  } cases[] = {
      {R"({"a":1,"b":{"a":2}})", std::nullopt, ""},
      {R"({"a":1,"a":2,"b":1,"b":2})", std::vector<std::string>{}, "a"},
      {R"({"x":{"l":[0,{"k":1},{"k":2,"k":3}]},"x":0})", std::vector<std::string>{"x", "l", "2"}, "k"},
      {R"([{"a":[{"b":0,"b":1}]}])", std::vector<std::string>{"0", "a", "0"}, "b"},
  };
  for (const Case& c : cases) {
    std::optional<JsonDuplicate> duplicate;
    ASSERT_TRUE(parse_json(c.text, duplicate)) << c.text;
    ASSERT_EQ(duplicate.has_value(), c.path.has_value()) << c.text;
    // A row without a duplicate has no path either, so there is nothing to dereference below.
    if (!duplicate) continue;
    EXPECT_EQ(duplicate->path, *c.path) << c.text;
    EXPECT_EQ(duplicate->name, c.name) << c.text;
  }
}

TEST(JsonTree, AWideObjectIsReadInLinearTime) {
  // 200,000 names and then each of them again: ordered_json's own insertion compares a new name
  // with every earlier one, which takes minutes here.
  constexpr int kNames = 200'000;
  std::string text = "{";
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kNames; ++i)
      text += "\"n" + std::to_string(i) + "\":" + std::to_string(round) + ",";
  // Overwrites the comma after the last member, which would otherwise make the text invalid.
  text.back() = '}';
  std::optional<JsonDuplicate> duplicate;
  const auto start = std::chrono::steady_clock::now();
  auto value = parse_json(text, duplicate);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), std::size_t{kNames});
  // The second round's value stands in the first round's place, so n0 is still in front but now
  // holds 1.
  EXPECT_EQ(value->front(), 1);
  EXPECT_EQ(duplicate->name, "n0");
  // A generous bound: it tells linear from quadratic work without failing on a slow machine.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(JsonTree, TypedMembers) {
  const auto object = ordered_json::parse(R"({"s":"text","n":7,"neg":-1,"f":1.5,"o":{}})");
  EXPECT_EQ(*string_member(object, "s"), "text");
  EXPECT_EQ(string_member(object, "n"), nullptr);
  // Here "s" is an element of an array, not the name of a member.
  EXPECT_EQ(string_member(ordered_json::array({"s"}), "s"), nullptr);
  EXPECT_EQ(unsigned_member(object, "n"), 7u);
  // The parser stores 7 as an unsigned number, while this tree holds it as a signed one; both must
  // be read.
  EXPECT_EQ(unsigned_member(ordered_json{{"n", std::int64_t{7}}}, "n"), 7u);
  // A negative number is absent rather than wrapped to a huge one, and 1.5 is not truncated.
  for (const char* absent : {"neg", "f", "s", "o", "missing"})
    EXPECT_EQ(unsigned_member(object, absent), std::nullopt) << absent;
}

// Each reader gives its own fallback for a missing member, a member of another type and a value
// that is no object, and the member itself otherwise.
TEST(JsonTree, MembersWithTheirFallbacks) {
  const auto object =
      ordered_json::parse(R"({"s":"text","e":"","n":7,"f":1.5,"t":true,"no":false,"z":null,"o":{"k":1}})");
  const auto list = ordered_json::parse(R"(["s"])");
  // The list contains the string "s" but has no members, so every reader must fall back on it.
  for (const ordered_json* value : {&object, &list}) {
    const bool found = value == &object;
    EXPECT_EQ(string_or_empty(*value, "s"), found ? "text" : "");
    EXPECT_EQ(string_or(*value, "s", "x"), found ? "text" : "x");
    EXPECT_EQ(string_or_none(*value, "s"), found ? std::optional<std::string>("text") : std::nullopt);
    EXPECT_EQ(string_view_or_empty(*value, "s"), found ? "text" : "");
    EXPECT_EQ(bool_or(*value, "t", false), found);
    EXPECT_EQ(bool_or_none(*value, "no"), found ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(number_or(*value, "f", -1), found ? 1.5 : -1);
  }
  for (const char* other : {"n", "t", "z", "o", "missing"}) {
    EXPECT_EQ(string_or_empty(object, other), "") << other;
    EXPECT_EQ(string_or(object, other, "x"), "x") << other;
    EXPECT_EQ(string_or_none(object, other), std::nullopt) << other;
  }
  // An empty string counts as present here; only the non_empty reader treats it as none.
  EXPECT_EQ(string_or_none(object, "e"), "");
  EXPECT_EQ(non_empty_string_or_none(object, "e"), std::nullopt);
  EXPECT_EQ(non_empty_string_or_none(object, "s"), "text");
  // Nothing is converted to a bool. The fallback is true so that a null read as false would show.
  for (const char* other : {"s", "n", "z", "missing"}) {
    EXPECT_EQ(bool_or(object, other, true), true) << other;
    EXPECT_EQ(bool_or_none(object, other), std::nullopt) << other;
  }
  EXPECT_EQ(number_or(object, "n", 0), 7.0);
  EXPECT_EQ(number_or(object, "s", 2), 2.0);
  // Compares addresses: the result points at the member inside the tree, not at a copy, so it is
  // valid only as long as the tree is.
  EXPECT_EQ(object_member(object, "o"), &object["o"]);
  EXPECT_EQ(object_member(object, "s"), nullptr);
  // Any member as text: numbers and objects as compact JSON, null and missing as empty.
  const std::pair<const char*, const char*> texts[] = {{"s", "text"},       {"n", "7"}, {"t", "true"},
                                                       {"o", R"({"k":1})"}, {"z", ""},  {"missing", ""}};
  for (const auto& [name, text] : texts)
    EXPECT_EQ(member_as_text_or_empty(object, name), text) << name;
}

TEST(JsonTree, MembersThroughAPath) {
  const auto doc = ordered_json::parse(R"({"a":{"b":{"c":"deep","n":null},"list":[{"c":"x"}]},"s":"top"})");
  EXPECT_EQ(find_member(doc, "a"), &doc["a"]);
  EXPECT_EQ(find_member(doc["s"], "a"), nullptr);
  // With no steps to take, the path ends at the document itself.
  EXPECT_EQ(find_member_at(doc, {}), &doc);
  EXPECT_EQ(find_member_at(doc, {"a", "b", "n"}), &doc["a"]["b"]["n"]);  // a null member is there
  EXPECT_EQ(*string_member_at(doc, {"a", "b", "c"}), "deep");
  EXPECT_EQ(*string_member_at(doc, {"s"}), "top");
  // A missing step, a step through a string or an array, and a member of another type.
  EXPECT_EQ(find_member_at(doc, {"a", "x", "c"}), nullptr);
  EXPECT_EQ(find_member_at(doc, {"s", "c"}), nullptr);
  // The array's element does have a "c", but a name never reaches into an array's elements.
  EXPECT_EQ(find_member_at(doc, {"a", "list", "c"}), nullptr);
  EXPECT_EQ(string_member_at(doc, {"a", "b"}), nullptr);
}

}  // namespace
}  // namespace lumo::base
