// Text helpers over UTF-8: Unicode case mapping and white space (ICU), scalar counts and cutting.
// Counts are Unicode scalar values, not bytes, unless a name says bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (as lossy decoders do).
std::string to_valid_utf8(std::string_view text);
// A path's text, made valid UTF-8 as to_valid_utf8 does (for a command line, a record or a log).
std::string path_text(const std::filesystem::path& path);

// The number of Unicode scalar values: the bytes that are not UTF-8 continuation bytes.
std::size_t scalar_count(std::string_view text);
// The number of UTF-16 code units (a character beyond U+FFFF takes two), as JavaScript and
// Windows count a text's length.
std::size_t utf16_length(std::string_view text);

// Full Unicode lower-casing (root locale); invalid UTF-8 sequences are kept as they are.
std::string to_lower(std::string_view text);
// Lower-cases A to Z only.
std::string ascii_lower(std::string_view text);
// Equal lengths and equal bytes once A to Z are folded to a to z (every other byte as it is); no
// copy is made.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `text` holds a character outside ASCII whose lower-case form holds ASCII characters:
// U+0130 (to "i" and a combining dot) and U+212A KELVIN SIGN (to "k") are the only ones. In any
// other text every ASCII character of to_lower's result comes from the same ASCII character of the
// text (A to Z lower-cased), and every other character lower-cases to characters outside ASCII.
bool has_non_ascii_lowering_to_ascii(std::string_view text);
// Where the first such character starts at or after `from`; npos when there is none.
std::size_t find_non_ascii_lowering_to_ascii(std::string_view text, std::size_t from = 0);

// Whether the lower-case form (to_lower) of `text`, ill-formed sequences read as U+FFFD, contains
// `lower_needle`, which is lower-case already. An ASCII needle is looked for with A to Z folded,
// without lower-casing the text, unless has_non_ascii_lowering_to_ascii says that can't be exact.
bool lower_contains(std::string_view text, std::string_view lower_needle);

// Finds a needle without the letters A to Z in texts read with A to Z folded to a to z (other
// bytes compare as they are), so an ASCII, lower-case needle is found in any letter case. Long
// texts are crossed in steps of up to the needle's length (Horspool's skip table).
class AsciiFoldedFinder {
 public:
  explicit AsciiFoldedFinder(std::string_view needle);

  // The first place at or after `from` where the needle occurs; npos when there is none. An
  // empty needle is found at `from` (when `from` lies within the text or at its end).
  std::size_t find(std::string_view text, std::size_t from = 0) const;
  std::size_t size() const { return m_needle.size(); }

 private:
  std::string m_needle;
  std::size_t m_skip[256];
};

// AsciiFoldedFinder(lower_needle).find(text, from).
std::size_t find_ascii_folded(std::string_view text, std::string_view lower_needle, std::size_t from = 0);

bool is_ascii(std::string_view text);

// Without leading and/or trailing Unicode white space (the White_Space property).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
// The pieces of the text between runs of Unicode white space, joined by single spaces: white
// space at either end disappears.
std::string collapse_white_space(std::string_view text);
// Every character that is not a Unicode letter or number (general categories L and N) replaced
// by `replacement`, one for each; each byte of an ill-formed sequence counts as one character.
std::string replace_non_alphanumeric(std::string_view text, char replacement);
// The text lowercased, with every character that is neither a Unicode letter, a decimal digit nor
// white space removed, and its words joined by single spaces ("Don't  go!" gives "dont go").
std::string spoken_normal_form(std::string_view text);

// The first `count` characters of the text (all of it when it has fewer); nothing is added.
std::string_view first_scalars(std::string_view text, std::size_t count);

// The text itself when it has at most `max` characters; otherwise its first `max` - 1 characters
// and "…" (U+2026), exactly `max` characters in all. With `max` 0 a non-empty text becomes "…".
std::string truncate_ellipsis(std::string_view text, std::size_t max);
// The text on one line (collapse_white_space); when that has more than `max` characters, its
// first `max` and "…", so at most `max` + 1 characters.
std::string one_line_cut_plus(std::string_view text, std::size_t max);

// 0 to 9, and nothing else (no other scripts' digits, unlike a locale's isdigit).
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The parts of the text between separators, empty ones included: n separators give n + 1 parts.
// The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// The text up to its first line feed (all of it when there is none), a carriage return at its
// end dropped.
std::string_view first_line(std::string_view text);
// The lines of a text split at line feeds, a carriage return at the end of each line dropped; a
// text that ends with a line feed has no empty last line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The text with each CR LF pair as a lone LF; a CR not followed by LF stays.
std::string crlf_to_lf(std::string_view text);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right, the
// replacements not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// A run of ASCII digits only (no sign, no white space), within 64 bits; nullopt for anything else.
std::optional<std::uint64_t> parse_decimal_digits(std::string_view text);

// An unsigned decimal number: an optional "+", then ASCII digits only (no white space), within
// 64 bits; nullopt for anything else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// A signed decimal number: an optional "+" or "-", then ASCII digits only (no white space),
// within the signed 64-bit range; nullopt for anything else.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The value of a hexadecimal digit (0 to 9, a to f, A to F); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace lumo::base
