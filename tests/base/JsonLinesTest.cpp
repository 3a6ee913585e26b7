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
      {"  \"x\"  \n\nnot json\n{\"cut\":", "[\"x\"]"},
      {"\xff\n4", "[4]"},
  };
  for (const auto& c : cases) {
    auto values = parse_jsonl_values(c.text);
    EXPECT_EQ(nlohmann::ordered_json(values).dump(), c.values) << c.text;
  }
}

}  // namespace
}  // namespace lumo::base
