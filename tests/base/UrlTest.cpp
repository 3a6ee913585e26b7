#include "base/Url.h"

#include <gtest/gtest.h>

namespace lumo::base {
namespace {

TEST(UrlTest, DecodesPathsAndQueryComponentsByTheirOwnRules) {
  struct Case {
    std::string_view text;
    std::string_view path;   // percent_decode
    std::string_view query;  // query_decode
  } cases[] = {
      {"a%20b+c", "a b+c", "a b c"},
      {"%41%zz%4", "A%zz%4", "A%zz%4"},  // a "%" without two hex digits stays
      {"%e2%9C%93", "✓", "✓"},
      {"%2B+", "++", "+ "},
      {"%", "%", "%"},
      {"%ff", "\xff", "\xff"},  // bytes, not text: callers that need UTF-8 check it
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.path) << c.text;
    EXPECT_EQ(query_decode(c.text), c.query) << c.text;
    char buffer[16];
    EXPECT_EQ(std::string_view(buffer, percent_decode_into(c.text, buffer)), c.path) << c.text;
  }
}

TEST(UrlTest, EncodesAPathSegmentSoItStaysOneSegment) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  } cases[] = {
      {"ses_AZaz09-._~", "ses_AZaz09-._~"},
      {"a/b?c#d e", "a%2Fb%3Fc%23d%20e"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a..b", "a..b"},
      {"é%", "%C3%A9%25"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode_segment(c.text), c.encoded) << c.text;
    EXPECT_EQ(percent_decode(percent_encode_segment(c.text)), c.text) << c.text;
  }
}

TEST(UrlTest, FindsTheFirstQueryValueByItsWrittenName) {
  std::string_view query = "label=hub&token=a%2Bb+c&flag&token=second&x%3D=1";
  EXPECT_EQ(query_value(query, "label"), "hub");
  EXPECT_EQ(query_value(query, "token"), "a+b c");
  EXPECT_EQ(query_value(query, "flag"), "");
  EXPECT_EQ(query_value(query, "missing"), std::nullopt);
  EXPECT_EQ(query_value(query, "x="), std::nullopt);
  EXPECT_EQ(query_value("", "label"), std::nullopt);
  EXPECT_EQ(query_value("a=1&&label=x", "label"), "x");
}

}  // namespace
}  // namespace lumo::base
