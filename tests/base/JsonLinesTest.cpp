#include "base/JsonLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::base {
namespace {

TEST(JsonLines, KeepsTheLinesThatParse) {
  struct Case {
    std::string text;
    std::string values;  // the kept values as one compact JSON array
  };
  const Case cases[] = {
      {"", "[]"},
      {"1\n2\n", "[1,2]"},                                      // a final line feed starts no further line
      {"{\"b\":1,\"a\":2}\r\n[3]", "[{\"b\":1,\"a\":2},[3]]"},  // CR dropped, key order kept
      {"  \"x\"  \n\n \r\nnot json\n{\"cut\":", "[\"x\"]"},
      // A byte that is not UTF-8 costs only its own text; reading goes on.
      {"\"a\xff!\"\n\xff\n4", "[\"a\xef\xbf\xbd!\",4]"},
      // So does a surrogate escape that is not half of a pair, as JavaScript writes a string cut
      // inside a pair; a pair, and an escaped backslash before "u", stay as they are.
      {R"(["cut \ud83d","\udc00x","\ud800\u0041","\ud83d\ude00","\\ud800"])",
       "[[\"cut \xef\xbf\xbd\",\"\xef\xbf\xbdx\",\"\xef\xbf\xbd"
       "A\",\"\xf0\x9f\x98\x80\",\"\\\\ud800\"]]"},
      // So does a line nested past the depth limit.
      {std::string(30'000, '[') + std::string(30'000, ']') + "\n5", "[5]"},
  };
  for (const auto& c : cases) {
    auto values = parse_json_lines(c.text);
    EXPECT_EQ(nlohmann::ordered_json(values).dump(), c.values) << c.text.substr(0, 40);
  }
  EXPECT_EQ(parse_json_line(" 7\r"), 7);
  EXPECT_EQ(parse_json_line(" \r"), std::nullopt);
}

}  // namespace
}  // namespace lumo::base
