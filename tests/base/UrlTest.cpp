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
TEST(UrlTest, TellsAWellFormedWebAddress) {
  struct Case {
    std::string_view url;
    bool web;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/", true},
      {"https://example.com:8443/a/b?q=1&r=%20#top", true},
      {"https://ann@example.com/x", true},
      {"https://[::1]:8080/", true},
      {"http://127.0.0.1:5173/?token=abc", true},
      {"https://b\xc3\xbc"
       "cher.example/\xc3\xa4",
       true},  // letters beyond ASCII, as browsers take them
      {"https://example.com/a(b)[c]$(d)'e'", true},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {"http://", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:80/", false},
      {"https://ann@/x", false},
      {"https://example.com:/", false},
      {"https://example.com:0/", false},
      {"https://example.com:99999/", false},
      {"https://example.com:8a/", false},
      {"https://exa mple.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/a\rb", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\0x"sv, false},
      {"https://example.com/a\\b", false},
      {"https://example.com\\@evil.example", false},
      {"https://example.com/%zz", false},
      {"https://example.com/%4", false},
      {"https://example.com/\xc2\xa0", false},      // no-break space
      {"https://example.com/\xe2\x80\xae", false},  // right-to-left override
      {"https://example.com/\xe2\x80\x8b", false},  // zero-width space
      {"https://example.com/\xe2\x80\xa8", false},  // line separator
      {"https://example.com/\xc2\x85", false},      // next line
      {"https://example.com/\xff", false},          // not UTF-8
      {"https://-example.com/", false},
      {"https://[::1/", false},
      {"https://exa_mple.com", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_web_url(c.url), c.web) << c.url;
}

}  // namespace lumo::base
