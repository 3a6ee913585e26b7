// The fast part of checking a JSON string's body: 64 bytes at a time, with SSE2, or with AVX2
// where the processor has it. JsonSkim's scanner calls it and goes on byte by byte where it stops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo::base::detail {

// Four hexadecimal digits at p (p + 4 <= end checked by the caller); -1 when they are not.
int read_hex4(const char* p);

// The length of the well-formed UTF-8 sequence at p (its first byte is at least 0x80), or 0.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char b0 = s[0];
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && s[i] >= lo && s[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

struct StringBlockScan {
  const char* pos;
  bool closed;  // pos is just behind the closing quote
};

// Scans a string's body (p is after its opening quote; `end` ends the text) in blocks of 64
// bytes as long as it holds only ASCII text, one-character escapes, "\u" escapes of code points
// outside the surrogates and pairs of them that make one (the second's "u" in the same block as
// the first's), and well-formed UTF-8 (each sequence in one block); stops at the closing quote,
// or where the byte-wise scan must look (a control character, a byte from 0x80 on that begins no
// such sequence, any other escape: then at its backslash).
// Sets `*escaped` (when given) once a backslash was passed. Without SSE2, stops at p. SSE2,
// AVX2 or AVX-512, whichever is the best the processor has.
StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped);

// The ways of scanning blocks, fastest last; scan_string_blocks takes the fastest the processor
// has. Each gives the same scan.
enum class BlockWay { Sse2, Avx2, Avx512 };
bool has_block_way(BlockWay way);
// The same scan made one given way, which the processor must have.
StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped, BlockWay way);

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
  std::uint64_t hex;     // a hexadecimal digit
  std::uint64_t u;       // the letter "u"
  std::uint64_t d;       // "d" or "D", the first digit of every surrogate
  bool operator==(const StringBlockMasks&) const = default;
};

// The masks of the 64 bytes at p, the two ways; scan_string_blocks takes the AVX2 one where
// has_avx2(). Both give the same masks.
StringBlockMasks string_block_masks_sse2(const char* p);
StringBlockMasks string_block_masks_avx2(const char* p);
bool has_avx2();

}  // namespace lumo::base::detail
