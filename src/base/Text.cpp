#include "base/Text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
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

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool is_white_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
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

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !is_continuation_byte(byte); }));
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
    while (size > 1 && pos + size < text.size() && is_continuation_byte(text[pos + size]))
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
    if (is_continuation_byte(text[pos])) continue;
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

std::string truncate_ellipsis(std::string_view text, std::size_t max) {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (scalar_count(text) <= max) return std::string(text);
  if (max == 0) return std::string(kEllipsis);
  std::string_view kept = first_scalars(text, max - 1);
  std::string out;
  out.reserve(kept.size() + kEllipsis.size());
  out.append(kept);
  out.append(kEllipsis);
  return out;
}

}  // namespace lumo::base
