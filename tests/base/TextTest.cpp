#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::base {
namespace {

using namespace std::string_literals;

TEST(Text, Utf8ValidityAndScalarCount) {
  struct Row {
    std::string text;
    bool valid;
    std::size_t scalars;
  };
  const Row rows[] = {
      {"", true, 0},
      {"plain", true, 5},
      {"a\0b"s, true, 3},
      {"caf\u00e9", true, 4},
      {"\u65e5\u672c", true, 2},
      {"\U0001F600", true, 1},
      {"\xC3", false, 1},              // lead byte without its continuation
      {"a\x80", false, 1},             // stray continuation byte
      {"\xC0\xAF", false, 1},          // overlong "/"
      {"\xED\xA0\x80", false, 1},      // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false, 1},  // above U+10FFFF
      {"\xFF", false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(is_valid_utf8(row.text), row.valid);
    EXPECT_EQ(scalar_count(row.text), row.scalars);
  }
}

TEST(Text, ToLowerUsesFullUnicodeCaseMapping) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},            // ÀÉÎ
      {"GR\u00dcSSE STRA\u00dfE", "gr\u00fcsse stra\u00dfe"},  // GRÜSSE STRAßE: ß has no lower form
      {"\u1E9E", "\u00df"},                                    // capital sharp s
      {"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3",  // ΟΔΥΣΣΕΥΣ: final sigma at the end only
       "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2"},
      {"\u0130", "i\u0307"},         // İ grows from two bytes to three
      {"Z\xFFZ\xC3", "z\xFFz\xC3"},  // invalid bytes stay as they are
      {"A\0B"s, "a\0b"s},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(to_lower(row.text), row.expected);
  }
}

TEST(Text, AsciiLowerLeavesOtherLettersAlone) {
  EXPECT_EQ(ascii_lower("MiXeD [@Z] 123"), "mixed [@z] 123");
  EXPECT_EQ(ascii_lower("\u00c0\u0130"), "\u00c0\u0130");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Row {
    std::string text;
    std::string start;  // trim_start
    std::string end;    // trim_end
    std::string both;   // trim
  };
  const Row rows[] = {
      {"", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\n\v\f\r x \r\n", "x \r\n", "\t\n\v\f\r x", "x"},
      {"\u00a0x\u00a0", "x\u00a0", "\u00a0x", "x"},
      {"\u3000x\u2028", "x\u2028", "\u3000x", "x"},
      {"\u0085\u2029x\u202f\u205f", "x\u202f\u205f", "\u0085\u2029x", "x"},
      // Neither zero width space nor the separator controls are White_Space.
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
      {"\x1fx\x1f", "\x1fx\x1f", "\x1fx\x1f", "\x1fx\x1f"},
      {" \xFFx ", "\xFFx ", " \xFFx", "\xFFx"},
      {" \xE3\x80", "\xE3\x80", " \xE3\x80", "\xE3\x80"},  // U+3000 cut short is not white space
      {"\xE3\x80\x80\x80", "\x80", "\xE3\x80\x80\x80", "\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(trim_start(row.text), row.start);
    EXPECT_EQ(trim_end(row.text), row.end);
    EXPECT_EQ(trim(row.text), row.both);
  }
}

TEST(Text, IsBlank) {
  struct Row {
    std::string text;
    bool blank;
  };
  // "\xA0" is the second byte of U+00A0 without its lead.
  const Row rows[] = {
      {"", true},     {" \t\r\n", true}, {"\u3000\u00a0\u2028", true}, {" x ", false}, {"\u200b", false},
      {"\0"s, false}, {"\xA0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(is_blank(row.text), row.blank);
  }
}

TEST(Text, TruncateEllipsisCountsCharacters) {
  struct Row {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Row rows[] = {
      {"abcdef", 4, "abc\u2026"},
      {"abcd", 4, "abcd"},
      {"abcde", 5, "abcde"},
      {"\u00e9\u00e8\u00ea\u00eb", 4, "\u00e9\u00e8\u00ea\u00eb"},  // eight bytes, four characters
      {"\u00e9\u00e8\u00ea\u00eb\u00e0", 4, "\u00e9\u00e8\u00ea\u2026"},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600\u2026"},
      {"ab", 1, "\u2026"},
      {"a", 1, "a"},
      {"a", 0, "\u2026"},
      {"", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " max " + std::to_string(row.max));
    EXPECT_EQ(truncate_ellipsis(row.text, row.max), row.expected);
  }
}

TEST(Text, FirstScalarsCutsAtCharacterStarts) {
  EXPECT_EQ(first_scalars("abc", 2), "ab");
  EXPECT_EQ(first_scalars("abc", 3), "abc");
  EXPECT_EQ(first_scalars("abc", 9), "abc");
  EXPECT_EQ(first_scalars("\u00e9\U0001F600x", 2), "\u00e9\U0001F600");
  EXPECT_EQ(first_scalars("\u00e9", 0), "");
}

}  // namespace
}  // namespace lumo::base
