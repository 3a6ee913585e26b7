/*
 * Walks UTF-8 with ICU's U8_NEXT, which yields a negative value for an ill-formed sequence, and
 * sorts characters by Unicode property. The callers treat that value differently:
 * only_alphanumeric_marks_or refuses the text, utf8_scalars substitutes U+FFFD, and
 * letter_digit_runs ends the current run. The scalar tests settle ASCII by range and ask ICU about
 * the rest.
 */
#include "base/CharClasses.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace lumo::base {

bool only_alphanumeric_marks_or(std::string_view text, std::string_view also) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
    // The ASCII check must come before the cast: U+012D cut to one byte would be 0x2D and pass as
    // "-".
    if (c < 0x80 && also.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) == 0) return false;
  }
  return true;
}

std::u32string utf8_scalars(std::string_view text) {
  std::u32string out;
  // Each scalar consumes at least one byte, so the byte count bounds the result and the loop does
  // not reallocate.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (bytes[at] < 0x80) {
      out.push_back(bytes[at++]);
      continue;
    }
    // ICU's offsets are int32_t: decode through a window of at most four bytes.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + at, i, window, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    at += static_cast<std::size_t>(i);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::uint8_t buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above 0x10FFFF have no UTF-8 form; the bytes of U+FFFD go in instead.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_uppercase_scalar(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase_scalar(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_alphanumeric_scalar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  // The numeric type admits characters that are not Alphabetic, such as "½".
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string> letter_digit_runs(std::string_view text, std::string_view also) {
  std::vector<std::string> runs;
  std::string run;
  for (std::int32_t at = 0, size = static_cast<std::int32_t>(text.size()); at < size;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, size, c);
    // Marks are not kept here, unlike in only_alphanumeric_marks_or. With "_" in `also`, "ab_1-c"
    // gives "ab_1" and "c".
    const bool kept = c >= 0 && (u_isalnum(c) || (c < 0x80 && also.find(static_cast<char>(c)) != std::string_view::npos));
    if (kept) {
      run.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      // A moved-from string has an unspecified value, so it is cleared before the next run.
      run.clear();
    }
  }
  // A run that reaches the end of the text has no separator to store it.
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

}  // namespace lumo::base
