#include "base/JsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::base {
namespace {

TEST(JsonWriter, PrettyFormMatchesTheIndentedFileForm) {
  auto value = nlohmann::ordered_json::parse(
      R"({"a": 1, "b": [], "c": {}, "d": [1, {"e": null, "f": [true, "x"]}], "g": -5, "h": 2.5})");
  JsonWriter pretty(JsonStyle::Pretty);
  pretty.value(value);
  EXPECT_EQ(pretty.text(), value.dump(2));
  JsonWriter compact;
  compact.value(value);
  EXPECT_EQ(compact.text(), value.dump());
}

TEST(JsonWriter, Strings) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
      // Broken UTF-8 never makes broken JSON.
      {"a\xff" "b\xc3", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.string(c.text);
    EXPECT_EQ(w.text(), c.json) << c.text;
    EXPECT_EQ(w.repaired_text(), c.text.find('\xff') != std::string::npos) << c.text;
  }
}

// Long runs are scanned many bytes a step: every ASCII byte at every place in and around a step,
// amid plain text and amid non-ASCII text, is escaped as the JSON library escapes it.
TEST(JsonWriter, EscapesEveryByteWhereverItFallsInALongString) {
  for (const std::string& filler : {std::string("abcdefgh"), std::string("\xc3\xa9\xe2\x80\xa6xyz")}) {
    std::string base;
    while (base.size() < 40) base += filler;
    base.resize(40);
    if (filler[0] != 'a') base.resize(39);  // ends on a whole character
    for (int byte = 0; byte < 0x80; ++byte) {
      for (std::size_t at = 0; at < base.size(); ++at) {
        if (filler[0] != 'a' && (static_cast<unsigned char>(base[at]) & 0xC0) == 0x80) continue;
        std::string text = base;
        text.insert(at, 1, static_cast<char>(byte));
        JsonWriter w;
        w.string(text);
        ASSERT_EQ(w.text(), nlohmann::ordered_json(text).dump()) << byte << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, WritesATreeOfAnyDepthWithoutRecursion) {
  // A tree built in memory is not bound by the parser's depth limit; writing one 100,000 levels
  // deep must not exhaust the stack.
  constexpr std::size_t kDepth = 100'000;
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  nlohmann::ordered_json* inner = &tree;
  for (std::size_t i = 1; i < kDepth; ++i) {
    *inner = nlohmann::ordered_json{{"k", nlohmann::ordered_json::array({1})}};
    inner = &(*inner)["k"][0];
  }
  JsonWriter w;
  w.value(tree);
  std::string expected;
  for (std::size_t i = 1; i < kDepth; ++i)
    expected += "{\"k\":[";
  expected += "1";
  for (std::size_t i = 1; i < kDepth; ++i)
    expected += "]}";
  EXPECT_TRUE(w.text() == expected);
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {{3.0, "3.0"},     {0.1, "0.1"},     {-0.5, "-0.5"},  {1e21, "1e+21"},
                        {1.5e-7, "1.5e-07"}, {0.0, "0.0"},  {std::nan(""), "null"},
                        {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    JsonWriter w;
    w.number(c.value);
    EXPECT_EQ(w.text(), c.json);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(nlohmann::json::parse(w.text()).get<double>(), c.value);
    }
  }
  JsonWriter w;
  w.begin_array();
  w.number(std::uint64_t{18446744073709551615u});
  w.number(std::int64_t{-9223372036854775807 - 1});
  w.end_array();
  EXPECT_EQ(w.text(), "[18446744073709551615,-9223372036854775808]");
}

}  // namespace
}  // namespace lumo::base
