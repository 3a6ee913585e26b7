// The fast part of checking a JSON string's body: 64 bytes at a time, with SSE2, or with AVX2
// where the processor has it. JsonSkim's scanner calls it and goes on byte by byte where it stops.
#pragma once

#include <cstdint>

namespace lumo::base::detail {

// Four hexadecimal digits at p (p + 4 <= end checked by the caller); -1 when they are not.
int read_hex4(const char* p);

struct StringBlockScan {
  const char* pos;
  bool closed;  // pos is just behind the closing quote
};

// Scans a string's body (p is after its opening quote; `end` ends the text) in blocks of 64
// bytes as long as it holds only ASCII text, one-character escapes and "\u" escapes of code
// points outside the surrogates; stops at the closing quote, or where the byte-wise scan must
// look (a control character, a byte from 0x80 on, any other escape: then at its backslash).
// Sets `*escaped` (when given) once a backslash was passed. Without SSE2, stops at p.
StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped);

// Passes the body of a string of checked text (p is after its opening quote) in blocks of 64
// bytes, looking only at quotes and backslashes: the position after its closing quote when a
// block holds it (`closed`), else where fewer than 64 bytes are left, from which the caller goes
// on byte by byte (a backslash that escapes the byte there is left before it). Without SSE2,
// stops at p.
StringBlockScan skip_checked_string_blocks(const char* p, const char* end);

// What a block of 64 bytes holds, bit i for byte i.
struct StringBlockMasks {
  std::uint64_t special;      // a control character or a byte from 0x80 on
  std::uint64_t quotes;
  std::uint64_t backslashes;
  std::uint64_t simple;  // a byte that may follow a backslash as a one-character escape
  bool operator==(const StringBlockMasks&) const = default;
};

// The masks of the 64 bytes at p, the two ways; scan_string_blocks takes the AVX2 one where
// has_avx2(). Both give the same masks.
StringBlockMasks string_block_masks_sse2(const char* p);
StringBlockMasks string_block_masks_avx2(const char* p);
bool has_avx2();

}  // namespace lumo::base::detail
