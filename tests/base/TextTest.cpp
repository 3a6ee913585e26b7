#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
      // Past runs of ASCII long enough to be taken sixteen bytes at a time.
      {std::string(20, 'a') + "\xFF", false, 21},
      {std::string(16, 'a') + "caf\u00e9" + std::string(17, 'b'), true, 37},
      {std::string(31, 'a') + "\xC3", false, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(is_valid_utf8(row.text), row.valid);
    EXPECT_EQ(scalar_count(row.text), row.scalars);
  }
  // A character beyond U+FFFF is two UTF-16 units.
  EXPECT_EQ(utf16_length("\u65e5\U0001F600a"), 4u);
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
  // Compared the same way, without a copy: only A to Z fold, lengths must match.
  EXPECT_TRUE(equals_ignoring_ascii_case("Alsa_Output.PCI", "alsa_output.pci"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\u00c0", "\u00e0"));
  EXPECT_FALSE(equals_ignoring_ascii_case("spk", "spk "));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
}

// The ASCII shortcut of lower_contains is exact only if no other character lower-cases into ASCII;
// this holds the claim against the ICU the program runs with.
TEST(Text, OnlyTwoNonAsciiCharactersLowerCaseIntoAscii) {
  std::string all;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x130 || c == 0x212A) continue;
    char bytes[4];
    std::size_t n = 0;
    if (c < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    all.append(bytes, n);
  }
  EXPECT_FALSE(has_non_ascii_lowering_to_ascii(all));
  EXPECT_EQ(to_lower("\u212A"), "k");
  EXPECT_TRUE(has_non_ascii_lowering_to_ascii("x\u212A"));
  EXPECT_TRUE(has_non_ascii_lowering_to_ascii("\u0130x"));
  for (char byte : to_lower(all))
    ASSERT_GE(static_cast<unsigned char>(byte), 0x80);
}

TEST(Text, LowerContainsFindsWhatLowerCasingWouldFind) {
  struct Row {
    std::string text;
    std::string needle;  // lower-case
    bool found;
  };
  const Row rows[] = {
      {"Fix the PARSER", "parser", true},
      {"Fix the PARSER", "parsers", false},
      {"", "", true},
      {"abc", "", true},
      {"\u00c9t\u00e9 PARSER \u2014 done", "parser \u2014", true},  // an ASCII text never holds "é"
      {"plain ascii", "\u00e9", false},
      {"CAF\u00c9", "caf\u00e9", true},
      {"\u212Aelvin", "kelvin", true},            // the Kelvin sign lower-cases to "k"
      {"\u0130stanbul", "i\u0307stanbul", true},  // İ to "i" and a combining dot
      {"\u0130stanbul", "istanbul", false},
      {"PAR\xFFSER", "par\xEF\xBF\xBDser", true},  // an invalid byte reads as U+FFFD
      {"PAR\xFFSER", "ser", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " / " + ::testing::PrintToString(row.needle));
    EXPECT_EQ(lower_contains(row.text, row.needle), row.found);
  }
  EXPECT_EQ(find_ascii_folded("aXyZ xyz", "xyz"), 1u);
  EXPECT_EQ(find_ascii_folded("aXyZ xyz", "xyz", 2), 5u);
  EXPECT_EQ(find_ascii_folded("xy", "xyz"), std::string_view::npos);
  EXPECT_EQ(find_ascii_folded("xy", "", 2), 2u);
  // Long texts go sixteen windows at a time: near misses everywhere, the match past a block edge.
  const std::string near = std::string(70, 't') + "tokenize ToKeNiZeR" + std::string(40, 'r');
  EXPECT_EQ(find_ascii_folded(near, "tokenizer"), 79u);
  EXPECT_EQ(find_ascii_folded(near, "tokenizer", 80), std::string_view::npos);
  EXPECT_EQ(find_ascii_folded(near, "rr"), 87u);
  EXPECT_EQ(find_non_ascii_lowering_to_ascii("a\u2014\u212A \u0130"), 4u);
  EXPECT_EQ(find_non_ascii_lowering_to_ascii("a\u2014\u212A \u0130", 5), 8u);
  EXPECT_EQ(find_non_ascii_lowering_to_ascii("\xE2\x84\xA2 \xC4\xB1"), std::string_view::npos);  // ™ ı

  // Against lower-casing itself, over texts made of few characters so that near misses abound.
  const char* pieces[] = {"a", "A", "b", "B", "ab", " ", "\u00e9", "\u00c9", "\u212A", "k", "\u0130", "i"};
  std::uint32_t seed = 12345;
  auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text, needle;
    for (std::size_t i = next(12); i > 0; --i)
      text += pieces[next(std::size(pieces))];
    for (std::size_t i = 1 + next(3); i > 0; --i)
      needle += pieces[next(std::size(pieces))];
    needle = to_lower(needle);
    SCOPED_TRACE(text + " / " + needle);
    ASSERT_EQ(lower_contains(text, needle), to_lower(text).find(needle) != std::string::npos);
  }
}

TEST(Text, CollapseWhiteSpaceJoinsPiecesWithOneSpace) {
  EXPECT_EQ(collapse_white_space("  a \t\n b\u00a0\u2003c  "), "a b c");
  EXPECT_EQ(collapse_white_space(" \n "), "");
  EXPECT_EQ(collapse_white_space("one"), "one");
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

TEST(Text, SplitKeepsEmptyPartsAndLinesDropTheirEnds) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(split("a//b", '/'), (Parts{"a", "", "b"}));
  EXPECT_EQ(split("", '/'), (Parts{""}));
  EXPECT_EQ(split("/a/", '/'), (Parts{"", "a", ""}));

  EXPECT_EQ(split_lines("a\r\nb\n"), (Parts{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\r"), (Parts{"a", "", "b"}));
  EXPECT_EQ(split_lines("\n"), (Parts{""}));
  EXPECT_EQ(first_line("a\r\nb"), "a");
  EXPECT_EQ(first_line("one"), "one");
  EXPECT_EQ(first_line("\nb"), "");
  EXPECT_EQ(split_lines(""), Parts{});
  // Only a CR right before an LF goes: "\r\r\n" keeps its first CR, a CR at the end stays.
  EXPECT_EQ(crlf_to_lf("a\r\nb\r\r\n\r"), "a\nb\r\n\r");
}

TEST(Text, ParseUnsignedDecimal) {
  struct Row {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Row rows[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_unsigned_decimal(row.text), row.value) << "\"" << row.text << "\"";
    // Without a sign the strict reader agrees; it refuses every sign.
    if (!row.text.starts_with('+'))
      EXPECT_EQ(parse_decimal_digits(row.text), row.value) << "\"" << row.text << "\"";
    else
      EXPECT_EQ(parse_decimal_digits(row.text), std::nullopt) << "\"" << row.text << "\"";
  }
}

TEST(Text, ParseSignedDecimal) {
  struct Row {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Row rows[] = {
      {"0", 0},
      {"-7", -7},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // past the signed range
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse_signed_decimal(row.text), row.value) << "\"" << row.text << "\"";
}

}  // namespace
}  // namespace lumo::base
