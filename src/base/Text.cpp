#include "base/Text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdint>

namespace lumo::base {

namespace {

struct Decoded {
  UChar32 code_point;  // negative for an ill-formed sequence
  std::size_t size;    // bytes taken, at least one
};

// ICU's macros take int32_t offsets; decoding through a window of at most four bytes keeps them
// valid for texts of any size.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

// The character that ends at byte `end`.
Decoded decode_before(std::string_view text, std::size_t end) {
  const std::size_t window = std::min<std::size_t>(end, 4);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + end - window);
  auto i = static_cast<std::int32_t>(window);
  UChar32 c = 0;
  U8_PREV(s, 0, i, c);
  return {c, window - static_cast<std::size_t>(i)};
}

bool is_utf8_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first byte at or after `pos` that is not ASCII (the end when none), 16 bytes a step where
// the processor allows.
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  const char* s = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  for (; pos + 16 <= n; pos += 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos)));
    if (high != 0) return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
  }
#endif
  while (pos < n && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

bool is_white_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = skip_ascii(text, pos)) < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (d.code_point < 0) return false;
    pos += d.size;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\uFFFD";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const Decoded d = decode_at(text, pos);
    if (d.code_point < 0)
      out.append(kReplacement);
    else
      out.append(text.substr(pos, d.size));
    pos += d.size;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return to_valid_utf8(path.string());
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !is_utf8_continuation_byte(byte); }));
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU lengths are int32_t: a larger text goes through in pieces cut at character starts. Only
  // the final-sigma rule looks at neighbours, and a cut every 2 GiB does not matter to it.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t size = std::min<std::size_t>(text.size() - pos, INT32_MAX);
    while (size > 1 && pos + size < text.size() && is_utf8_continuation_byte(text[pos + size]))
      --size;
    const std::string_view piece = text.substr(pos, size);
    const std::size_t before = out.size();
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(piece.data(), static_cast<std::int32_t>(size)), sink,
                              nullptr, status);
    if (U_FAILURE(status)) {
      // Only running out of memory gets here; A to Z still come out lower-cased.
      out.resize(before);
      out += ascii_lower(piece);
    }
    pos += size;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  // Or-ing the bytes together lets the compiler take many at once.
  unsigned char bits = 0;
  for (char byte : text)
    bits |= static_cast<unsigned char>(byte);
  return bits < 0x80;
}

std::size_t find_non_ascii_lowering_to_ascii(std::string_view text, std::size_t from) {
  // U+0130 is C4 B0 and U+212A is E2 84 AA in UTF-8; base tests check against ICU that no other
  // character lower-cases into ASCII. The bytes C4 and 84 are rare in most text, so looking for
  // them (memchr) finds the few candidates quickly.
  constexpr auto npos = std::string_view::npos;
  std::size_t found = npos;
  for (std::size_t pos = from; (pos = text.find('\xC4', pos)) != npos; ++pos) {
    if (pos + 1 < text.size() && text[pos + 1] == '\xB0') {
      found = pos;
      break;
    }
  }
  const std::string_view before = text.substr(0, found == npos ? text.size() : found + 1);
  for (std::size_t pos = from + 1; (pos = before.find('\x84', pos)) != npos; ++pos) {
    if (text[pos - 1] == '\xE2' && pos + 1 < text.size() && text[pos + 1] == '\xAA') return pos - 1;
  }
  return found;
}

bool has_non_ascii_lowering_to_ascii(std::string_view text) {
  return find_non_ascii_lowering_to_ascii(text) != std::string_view::npos;
}

namespace {

unsigned char fold_ascii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

AsciiFoldedFinder::AsciiFoldedFinder(std::string_view needle) : m_needle(needle) {
  // The skip for a byte read at the window's last place: how far the window may move before
  // that byte could line up with the same byte of the needle.
  const std::size_t m = m_needle.size();
  for (std::size_t& skip : m_skip)
    skip = m == 0 ? 1 : m;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const auto byte = static_cast<unsigned char>(m_needle[i]);
    m_skip[byte] = m - 1 - i;
    if (byte >= 'a' && byte <= 'z') m_skip[byte - 'a' + 'A'] = m - 1 - i;
  }
}

std::size_t AsciiFoldedFinder::find(std::string_view text, std::size_t from) const {
  const std::size_t m = m_needle.size();
  if (from > text.size()) return std::string_view::npos;
  if (m == 0) return from;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* n = reinterpret_cast<const unsigned char*>(m_needle.data());
  const auto last = n[m - 1];
  auto matches_at = [&](std::size_t pos) {
    for (std::size_t i = 0; i < m; ++i)
      if (fold_ascii(t[pos + i]) != n[i]) return false;
    return true;
  };
  std::size_t pos = from;
#if defined(__SSE2__)
  // Sixteen windows at a time: a window is a candidate when its first and its last byte match the
  // needle's, and only candidates are compared whole. Or-ing 0x20 into a byte maps exactly the two
  // cases of a letter onto its lower case, so a letter of the needle matches either case.
  auto fold_bit = [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const __m128i first_v = _mm_set1_epi8(static_cast<char>(n[0]));
  const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
  const __m128i first_fold = _mm_set1_epi8(fold_bit(n[0]));
  const __m128i last_fold = _mm_set1_epi8(fold_bit(last));
  for (; pos + m - 1 + 16 <= text.size(); pos += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos + m - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_v),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, last_fold), last_v));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(mask));
      if (matches_at(at)) return at;
    }
  }
#endif
  // The rest (or all of it without SSE2): Horspool's skips.
  while (pos + m <= text.size()) {
    const unsigned char end = t[pos + m - 1];
    if (fold_ascii(end) == last && matches_at(pos)) return pos;
    pos += m_skip[end];
  }
  return std::string_view::npos;
}

std::size_t find_ascii_folded(std::string_view text, std::string_view lower_needle, std::size_t from) {
  return AsciiFoldedFinder(lower_needle).find(text, from);
}

bool lower_contains(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  if (is_ascii(lower_needle)) {
    if (is_ascii(text) || !has_non_ascii_lowering_to_ascii(text))
      return find_ascii_folded(text, lower_needle) != std::string_view::npos;
  } else if (is_ascii(text)) {
    return false;  // an ASCII text lower-cases to ASCII only
  }
  return to_lower(is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text)).find(lower_needle) !=
         std::string::npos;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool gap = false;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (is_white_space(d.code_point)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (!is_white_space(d.code_point)) break;
    pos += d.size;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!is_white_space(d.code_point)) break;
    end -= d.size;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_utf8_continuation_byte(text[pos])) continue;
    if (kept == count) return text.substr(0, pos);
    ++kept;
  }
  return text;
}

std::string replace_non_alphanumeric(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    const bool keep = d.code_point >= 0 && (U_GET_GC_MASK(d.code_point) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (keep)
      out.append(text.substr(pos, d.size));
    else
      out.push_back(replacement);
    pos += d.code_point >= 0 ? d.size : 1;
  }
  return out;
}

std::string spoken_normal_form(std::string_view text) {
  const std::string lower = to_lower(text);
  std::string kept;
  kept.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const Decoded d = decode_at(lower, pos);
    const bool keep = d.code_point >= 0 && (is_white_space(d.code_point) ||
                                            (U_GET_GC_MASK(d.code_point) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0);
    if (keep) kept.append(lower, pos, d.size);
    pos += d.code_point >= 0 ? d.size : 1;
  }
  return collapse_white_space(kept);
}

std::string truncate_ellipsis(std::string_view text, std::size_t max) {
  static constexpr std::string_view kEllipsis = "\u2026";
  // A text of no more bytes than `max` has no more characters either.
  if (text.size() <= max || scalar_count(text) <= max) return std::string(text);
  if (max == 0) return std::string(kEllipsis);
  std::string_view kept = first_scalars(text, max - 1);
  std::string out;
  out.reserve(kept.size() + kEllipsis.size());
  out.append(kept);
  out.append(kEllipsis);
  return out;
}

std::string one_line_cut_plus(std::string_view text, std::size_t max) {
  std::string line = collapse_white_space(text);
  const std::size_t kept = first_scalars(line, max).size();
  if (kept == line.size()) return line;
  line.resize(kept);
  line += "\u2026";
  return line;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::optional<std::uint64_t> parse_decimal_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no sign, space or base prefix for an unsigned type: digits only.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_digits(text);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  // from_chars takes a "-" for a signed type; after a "+" it must not.
  if (text.empty() || (plus && text.starts_with('-'))) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos; at = found + from.size())
    out.append(text.substr(at, found - at)).append(to);
  out.append(text.substr(at));
  return out;
}

}  // namespace lumo::base
