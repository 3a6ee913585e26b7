#include "base/detail/JsonStringBlocks.h"

#include "base/Assert.h"
#include "base/Text.h"

#include <bit>
#include <optional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define LUMO_STRING_BLOCKS_AVX2 1
#define LUMO_AVX512_TARGET gnu::target("avx512f,avx512bw,bmi,bmi2,lzcnt")
#endif

namespace lumo::base::detail {

int read_hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

#if defined(__SSE2__)

namespace {

// The bytes that a backslash escapes, from the mask of backslashes in a block of 64: in a run of
// backslashes every second one escapes the next byte. `carry` says whether the first byte is
// escaped by the block before, and is set for the next block. (The even/odd run trick of
// simdjson's string scanner.)
std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  backslash &= ~carry;
  const std::uint64_t follows_escape = (backslash << 1) | carry;
  const std::uint64_t odd_starts = backslash & ~kEven & ~follows_escape;
  std::uint64_t even_starts = 0;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_starts) ? 1 : 0;
  return (kEven ^ (even_starts << 1)) & follows_escape;
}

// What the scan of a block needs first: its special bytes, quotes and backslashes, and its
// letters "n", the escape that code in agents' files holds most (a line end). The other escapes
// are told by the full masks, made only for a block that has one, unless `passed` holds them:
// bytes that are fine wherever a backslash escapes them (the AVX-512 scan, which makes masks
// cheaply, puts the other common escapes there, and each "u" with its four digits in the block;
// the AVX2 scan puts every escape its full masks pass there, in a run of blocks after one that
// needed them).
struct LeanMasks {
  std::uint64_t special;
  std::uint64_t quotes;
  std::uint64_t backslashes;
  std::uint64_t n;
  std::uint64_t passed = 0;
};

// The length of the "\u" escape (a lone one, or a pair of surrogates) whose "u" is byte i of
// the block at p, counted from that "u"; 0 when it is none the blocks may pass: a surrogate
// without its partner, or a pair whose second "u" is beyond the block, which the next block
// would see alone.
[[gnu::always_inline]] inline int unicode_escape_length(const char* p, const char* end, int i) {
  const char* u = p + i;
  if (*u != 'u' || end - u < 5) return 0;
  const int unit = read_hex4(u + 1);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return 5;
  if (i + 6 >= 64 || end - u < 11 || u[5] != '\\' || u[6] != 'u') return 0;
  const int low = read_hex4(u + 7);
  return low >= 0xDC00 && low <= 0xDFFF ? 11 : 0;
}

// The bytes of a block that its masks tell are fine wherever a backslash escapes them: the
// one-character escapes, and each "u" with four hexadecimal digits in the block, the first of
// them no "d" (which may begin a surrogate).
inline std::uint64_t passed_escapes(const StringBlockMasks& m) {
  const std::uint64_t four_digits = (m.hex >> 1) & (m.hex >> 2) & (m.hex >> 3) & (m.hex >> 4);
  return m.simple | (m.u & four_digits & ~(m.d >> 1));
}

// One block of a string's body from its masks: where the scan ends in it, or nullopt when it
// goes on with the next block (`carry` as escaped_bytes). `full_of` makes the full masks of the
// block at p, when it holds an escape that the lean masks don't tell.
template <typename FullMasks>
[[gnu::always_inline]] inline std::optional<StringBlockScan> scan_block(const char* p, const char* end,
                                                                        const LeanMasks& m, FullMasks full_of,
                                                                        std::uint64_t& carry, bool* escaped) {
  const bool escaped_into = carry != 0;
  const std::uint64_t escapes = escaped_bytes(m.backslashes, carry);
  const std::uint64_t quotes = m.quotes & ~escapes;
  const std::uint64_t before = quotes != 0 ? (quotes & (0 - quotes)) - 1 : ~std::uint64_t{0};

  // The first byte to look at closer: a special one, or an escaped one that is no
  // one-character escape. A "\u" with four hex digits that are no surrogate is passed over here
  // too, told by the masks when its digits are in the block and the first is no "d", else one by
  // one, also when its digits reach into the next block (they are plain bytes there); so is a
  // pair of surrogates. A lone surrogate and anything invalid are not.
  std::uint64_t others = escapes & ~(m.quotes | m.backslashes | m.n | m.passed) & before;
  if (others != 0) {
    others &= ~passed_escapes(full_of(p));
    for (std::uint64_t rest = others; rest != 0;) {
      const int i = std::countr_zero(rest);
      const int length = unicode_escape_length(p, end, i);
      if (length == 0) break;
      // The "u" of a pair's second escape, six bytes on, is escaped too.
      const std::uint64_t escape = std::uint64_t{length == 11 ? 0x41u : 1u} << i;
      others &= ~escape;
      rest &= ~escape;
    }
  }
  std::uint64_t stops = (m.special | others) & before;
  // Text outside ASCII is passed a character at a time in the block, for text in other
  // languages holds one every few bytes; a sequence that is not well-formed, or reaches into
  // the next block, is left to the byte-wise scan.
  while (stops != 0) {
    const int first = std::countr_zero(stops);
    if (static_cast<unsigned char>(p[first]) < 0x80 || ((escapes >> first) & 1)) break;
    const std::size_t length = utf8_sequence_length(p + first, end);
    if (length == 0 || first + length > 64) break;
    stops &= ~(((std::uint64_t{1} << length) - 1) << first);
  }
  // Only tells a key to be decoded before it is compared, so a backslash too many does no harm.
  if (escaped && ((m.backslashes & before) != 0 || escaped_into)) *escaped = true;
  if (stops != 0) {
    // An escaped byte is looked at from its backslash, which may end the block before.
    const int trouble = std::countr_zero(stops);
    const bool at_escape = (escapes >> trouble) & 1;
    return StringBlockScan{p + trouble - (at_escape ? 1 : 0), false};
  }
  if (quotes != 0) return StringBlockScan{p + std::countr_zero(quotes) + 1, true};
  return std::nullopt;
}

std::uint64_t lane_bits(__m128i marks, int lane) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(marks))) << (16 * lane);
}

[[gnu::always_inline]] inline StringBlockMasks masks_sse2(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i others[] = {_mm_set1_epi8('/'), _mm_set1_epi8('b'), _mm_set1_epi8('f'),
                            _mm_set1_epi8('n'), _mm_set1_epi8('r'), _mm_set1_epi8('t')};
  const __m128i case_bit = _mm_set1_epi8(0x20);
  StringBlockMasks m{};
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Signed: both the control characters and the bytes from 0x80 are below 0x20.
    m.special |= lane_bits(_mm_cmplt_epi8(bytes, space), i);
    m.quotes |= lane_bits(_mm_cmpeq_epi8(bytes, quote), i);
    m.backslashes |= lane_bits(_mm_cmpeq_epi8(bytes, backslash), i);
    __m128i simple = _mm_cmpeq_epi8(bytes, others[0]);
    for (int j = 1; j < 6; ++j)
      simple = _mm_or_si128(simple, _mm_cmpeq_epi8(bytes, others[j]));
    m.simple |= lane_bits(simple, i);
    // Signed too: the bytes from 0x80 are below both ranges.
    const __m128i lower = _mm_or_si128(bytes, case_bit);
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    m.hex |= lane_bits(_mm_or_si128(digit, letter), i);
    m.u |= lane_bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('u')), i);
    m.d |= lane_bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('d')), i);
  }
  m.simple |= m.quotes | m.backslashes;
  return m;
}

[[gnu::always_inline]] inline LeanMasks lean_masks_sse2(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i n = _mm_set1_epi8('n');
  LeanMasks m{};
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    m.special |= lane_bits(_mm_cmplt_epi8(bytes, space), i);
    m.quotes |= lane_bits(_mm_cmpeq_epi8(bytes, quote), i);
    m.backslashes |= lane_bits(_mm_cmpeq_epi8(bytes, backslash), i);
    m.n |= lane_bits(_mm_cmpeq_epi8(bytes, n), i);
  }
  return m;
}

struct FullMasksSse2 {
  StringBlockMasks operator()(const char* p) const { return masks_sse2(p); }
};

// Not inlined into the dispatch below, whose every call would then pay for this one's registers.
[[gnu::noinline]] StringBlockScan scan_string_blocks_sse2(const char* p, const char* end, bool* escaped) {
  std::uint64_t carry = 0;
  for (; end - p >= 64; p += 64) {
    if (auto done = scan_block(p, end, lean_masks_sse2(p), FullMasksSse2{}, carry, escaped)) return *done;
  }
  // The byte-wise scan sees an escape begun at the end of the last block whole.
  return {carry ? p - 1 : p, false};
}

// Quotes and backslashes of 64 bytes, bit i for byte i.
[[gnu::always_inline]] inline void quote_masks_sse2(const char* p, std::uint64_t& quotes, std::uint64_t& backslashes) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  quotes = 0;
  backslashes = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    quotes |= lane_bits(_mm_cmpeq_epi8(bytes, quote), i);
    backslashes |= lane_bits(_mm_cmpeq_epi8(bytes, backslash), i);
  }
}

[[gnu::noinline]] StringBlockScan skip_checked_string_blocks_sse2(const char* p, const char* end) {
  std::uint64_t carry = 0;
  for (; end - p >= 64; p += 64) {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    quote_masks_sse2(p, quotes, backslashes);
    quotes &= ~escaped_bytes(backslashes, carry);
    if (quotes != 0) return {p + std::countr_zero(quotes) + 1, true};
  }
  return {carry ? p - 1 : p, false};
}

#if defined(LUMO_STRING_BLOCKS_AVX2)
[[gnu::target("avx2,bmi,bmi2,lzcnt")]] std::uint64_t half_bits(__m256i marks, int half) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(marks))) << (32 * half);
}

[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::always_inline]] inline StringBlockMasks masks_avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  // The classes of bytes by their nibbles: a byte is in a class when the entries for its low and
  // high nibble share one of its bits. Each bit stands for one high nibble and some low ones:
  //   0x01: " /   0x02: \   0x04: b f n   0x08: r t   (the one-character escapes)
  //   0x10: 0-9   0x20: A-F a-f   (the hexadecimal digits)   0x40: u   0x80: D d
  const __m256i low_table = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      0x10, 0x30, 0x3D, 0x30, static_cast<char>(0xB8), 0x70, 0x34, 0x10, 0x10, 0x10, 0, 0, 0x02, 0, 0x04, 0x01));
  const __m256i high_table = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      0, 0, 0x01, 0x10, static_cast<char>(0xA0), 0x02, static_cast<char>(0xA4), 0x48, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i simple_bits = _mm256_set1_epi8(0x0F);
  const __m256i hex_bits = _mm256_set1_epi8(0x30);
  const __m256i zero = _mm256_setzero_si256();
  StringBlockMasks m{};
  for (int i = 0; i < 2; ++i) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    m.special |= half_bits(_mm256_cmpgt_epi8(space, bytes), i);
    m.quotes |= half_bits(_mm256_cmpeq_epi8(bytes, quote), i);
    m.backslashes |= half_bits(_mm256_cmpeq_epi8(bytes, backslash), i);
    const __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble));
    const __m256i high = _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i classes = _mm256_and_si256(low, high);
    const std::uint64_t half = std::uint64_t{0xFFFFFFFF} << (32 * i);
    m.simple |= ~half_bits(_mm256_cmpeq_epi8(_mm256_and_si256(classes, simple_bits), zero), i) & half;
    m.hex |= ~half_bits(_mm256_cmpeq_epi8(_mm256_and_si256(classes, hex_bits), zero), i) & half;
    m.u |= half_bits(_mm256_add_epi8(classes, classes), i);
    m.d |= half_bits(classes, i);
  }
  return m;
}

[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::always_inline]] inline LeanMasks lean_masks_avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i n = _mm256_set1_epi8('n');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  LeanMasks m;
  m.special = half_bits(_mm256_cmpgt_epi8(space, low), 0) | half_bits(_mm256_cmpgt_epi8(space, high), 1);
  m.quotes = half_bits(_mm256_cmpeq_epi8(low, quote), 0) | half_bits(_mm256_cmpeq_epi8(high, quote), 1);
  m.backslashes = half_bits(_mm256_cmpeq_epi8(low, backslash), 0) | half_bits(_mm256_cmpeq_epi8(high, backslash), 1);
  m.n = half_bits(_mm256_cmpeq_epi8(low, n), 0) | half_bits(_mm256_cmpeq_epi8(high, n), 1);
  return m;
}

// The lean masks of a block from its full ones, which tell every common escape as passed.
[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::always_inline]] inline LeanMasks passing_masks_avx2(const char* p) {
  const StringBlockMasks full = masks_avx2(p);
  return {full.special, full.quotes, full.backslashes, 0, passed_escapes(full)};
}

[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::noinline]] StringBlockMasks masks_avx2_out_of_line(const char* p) {
  return masks_avx2(p);
}

// Sets `*made` (when given) once it made a block's masks: then out of line, for the lean loop
// has a run of blocks with the full masks follow, and keeps its registers for its own blocks.
struct FullMasksAvx2 {
  bool* made = nullptr;
  [[gnu::target("avx2,bmi,bmi2,lzcnt")]] StringBlockMasks operator()(const char* p) const {
    if (made == nullptr) return masks_avx2(p);
    *made = true;
    return masks_avx2_out_of_line(p);
  }
};

// Blocks of code hold "\n", "\"" and "\\" every few dozen bytes, which the lean masks tell;
// where one holds another escape, the next ones often do too ("\t" of indented code, "\u" of
// text outside ASCII), but too irregularly for a branch to the full masks to be foreseen. So after
// a block that needed them the scan makes the full masks of the next kFullRun blocks at once,
// which costs about half a lean block's time more but no mistaken branch.
constexpr int kFullRun = 64;

// Where a run of blocks with full masks ended the scan, or else where the next block is and
// the carry into it.
struct FullRun {
  std::optional<StringBlockScan> done;
  const char* next;
  std::uint64_t carry;
};

// Up to kFullRun blocks from p on with their full masks. Not inlined, so that each loop keeps
// its own registers (the lean one its carry and position, which a reference would put in memory).
[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::noinline]] FullRun scan_full_blocks_avx2(const char* p, const char* end,
                                                                                     std::uint64_t carry,
                                                                                     bool* escaped) {
  for (int left = kFullRun; left > 0 && end - p >= 64; --left, p += 64) {
    if (auto done = scan_block(p, end, passing_masks_avx2(p), FullMasksAvx2{}, carry, escaped))
      return {done, p, carry};
  }
  return {std::nullopt, p, carry};
}

[[gnu::target("avx2,bmi,bmi2,lzcnt")]] StringBlockScan scan_string_blocks_avx2(const char* p, const char* end, bool* escaped) {
  std::uint64_t carry = 0;
  while (end - p >= 64) {
    bool needed_full = false;
    if (auto done = scan_block(p, end, lean_masks_avx2(p), FullMasksAvx2{&needed_full}, carry, escaped)) return *done;
    p += 64;
    if (needed_full) {
      const FullRun run = scan_full_blocks_avx2(p, end, carry, escaped);
      if (run.done) return *run.done;
      p = run.next;
      carry = run.carry;
    }
  }
  return {carry ? p - 1 : p, false};
}

[[gnu::target("avx2,bmi,bmi2,lzcnt"), gnu::always_inline]] inline void quote_masks_avx2(const char* p, std::uint64_t& quotes,
                                                                          std::uint64_t& backslashes) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  quotes = half_bits(_mm256_cmpeq_epi8(low, quote), 0) | half_bits(_mm256_cmpeq_epi8(high, quote), 1);
  backslashes = half_bits(_mm256_cmpeq_epi8(low, backslash), 0) | half_bits(_mm256_cmpeq_epi8(high, backslash), 1);
}

[[gnu::target("avx2,bmi,bmi2,lzcnt")]] StringBlockScan skip_checked_string_blocks_avx2(const char* p, const char* end) {
  std::uint64_t carry = 0;
  for (; end - p >= 64; p += 64) {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    quote_masks_avx2(p, quotes, backslashes);
    quotes &= ~escaped_bytes(backslashes, carry);
    if (quotes != 0) return {p + std::countr_zero(quotes) + 1, true};
  }
  return {carry ? p - 1 : p, false};
}

// With AVX-512 a block is one register and each mask one compare, so the common escapes ("\t",
// "\r", "\/") and the "\u" escapes whole in the block are told here as well, and a block
// that holds them needs no full masks.
// The bytes the AVX-512 scan compares with, each in every byte of a register. Made once before a
// string's blocks and kept opaque to the compiler, which would otherwise make each of them anew
// in every block (it counts a broadcast as cheap, but there are a dozen).
struct Avx512Bytes {
  __m512i space, quote, backslash, n, t, r, slash, u, d, case_bit, zero_digit, ten, a, six;
};

[[LUMO_AVX512_TARGET, gnu::always_inline]] inline Avx512Bytes avx512_bytes() {
  Avx512Bytes b{_mm512_set1_epi8(0x20), _mm512_set1_epi8('"'),  _mm512_set1_epi8('\\'), _mm512_set1_epi8('n'),
                _mm512_set1_epi8('t'),  _mm512_set1_epi8('r'),  _mm512_set1_epi8('/'),  _mm512_set1_epi8('u'),
                _mm512_set1_epi8('d'),  _mm512_set1_epi8(0x20), _mm512_set1_epi8('0'),  _mm512_set1_epi8(10),
                _mm512_set1_epi8('a'),  _mm512_set1_epi8(6)};
  asm(""
      : "+v"(b.space), "+v"(b.quote), "+v"(b.backslash), "+v"(b.n), "+v"(b.t), "+v"(b.r), "+v"(b.slash),
        "+v"(b.u), "+v"(b.d), "+v"(b.case_bit), "+v"(b.zero_digit), "+v"(b.ten), "+v"(b.a), "+v"(b.six));
  return b;
}

// With AVX-512 a block is one register and each mask one compare, so the common escapes ("\t",
// "\r", "\/") and the "\u" escapes whole in the block are told here as well, and a block
// that holds them needs no full masks.
[[LUMO_AVX512_TARGET, gnu::always_inline]] inline LeanMasks lean_masks_avx512(const char* p,
                                                                              const Avx512Bytes& c) {
  const __m512i bytes = _mm512_loadu_si512(p);
  const __m512i lower = _mm512_or_si512(bytes, c.case_bit);
  LeanMasks m;
  // Signed: both the control characters and the bytes from 0x80 are below 0x20.
  m.special = _mm512_cmplt_epi8_mask(bytes, c.space);
  m.quotes = _mm512_cmpeq_epi8_mask(bytes, c.quote);
  m.backslashes = _mm512_cmpeq_epi8_mask(bytes, c.backslash);
  m.n = _mm512_cmpeq_epi8_mask(bytes, c.n);
  const std::uint64_t hex = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, c.zero_digit), c.ten) |
                            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(lower, c.a), c.six);
  // A "u" followed by four hex digits in this block, the first of them no "d" (which may begin
  // a surrogate: those go to the byte-wise scan, as do digits that reach into the next block).
  const std::uint64_t d = _mm512_cmpeq_epi8_mask(lower, c.d);
  const std::uint64_t whole_u =
      _mm512_cmpeq_epi8_mask(bytes, c.u) & (hex >> 1) & (hex >> 2) & (hex >> 3) & (hex >> 4) & ~(d >> 1);
  m.passed = _mm512_cmpeq_epi8_mask(bytes, c.t) | _mm512_cmpeq_epi8_mask(bytes, c.r) |
             _mm512_cmpeq_epi8_mask(bytes, c.slash) | whole_u;
  return m;
}

// Called, not inlined, from code built for any processor, and from the AVX-512 scan, whose
// blocks rarely need the full masks.
[[gnu::target("avx2,bmi,bmi2,lzcnt")]] StringBlockMasks masks_avx2_called(const char* p) {
  return masks_avx2(p);
}

struct FullMasksAvx2Called {
  StringBlockMasks operator()(const char* p) const { return masks_avx2_called(p); }
};

[[LUMO_AVX512_TARGET]] StringBlockScan scan_string_blocks_avx512(const char* p, const char* end,
                                                                 bool* escaped) {
  std::uint64_t carry = 0;
  if (end - p < 64) return {p, false};
  const Avx512Bytes bytes = avx512_bytes();
  for (; end - p >= 64; p += 64) {
    // Long strings of a file read ahead on another core come from its cache: asked for early.
    __builtin_prefetch(p + 1024);
    if (auto done = scan_block(p, end, lean_masks_avx512(p, bytes), FullMasksAvx2Called{}, carry, escaped))
      return *done;
  }
  return {carry ? p - 1 : p, false};
}

#endif

}  // namespace

StringBlockMasks string_block_masks_sse2(const char* p) {
  return masks_sse2(p);
}

#if defined(LUMO_STRING_BLOCKS_AVX2)
StringBlockMasks string_block_masks_avx2(const char* p) {
  return masks_avx2_called(p);
}

namespace {

// Read once when the program loads, so that the dispatch of each string costs one load (a
// function-local static would add its guard's check to every call). Code that scans JSON while
// other objects are made at load time may still see false here, and takes the SSE2 path.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
const bool kHasAvx512 = [] {
  __builtin_cpu_init();
  return kHasAvx2 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}();

}  // namespace

bool has_avx2() {
  return kHasAvx2;
}

bool has_block_way(BlockWay way) {
  switch (way) {
    case BlockWay::Sse2:
      return true;
    case BlockWay::Avx2:
      return kHasAvx2;
    case BlockWay::Avx512:
      return kHasAvx512;
  }
  return false;
}

StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped, BlockWay way) {
  LUMO_ASSERT(has_block_way(way), "the processor has the way of scanning asked for");
  switch (way) {
    case BlockWay::Sse2:
      return scan_string_blocks_sse2(p, end, escaped);
    case BlockWay::Avx2:
      return scan_string_blocks_avx2(p, end, escaped);
    case BlockWay::Avx512:
      return scan_string_blocks_avx512(p, end, escaped);
  }
  return {p, false};
}
#else
StringBlockMasks string_block_masks_avx2(const char* p) {
  return string_block_masks_sse2(p);
}

bool has_avx2() {
  return false;
}

bool has_block_way(BlockWay way) {
  return way == BlockWay::Sse2;
}

StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped, BlockWay way) {
  LUMO_ASSERT(has_block_way(way), "the processor has the way of scanning asked for");
  return scan_string_blocks_sse2(p, end, escaped);
}
#endif

StringBlockScan scan_string_blocks(const char* p, const char* end, bool* escaped) {
#if defined(LUMO_STRING_BLOCKS_AVX2)
  if (kHasAvx512) return scan_string_blocks_avx512(p, end, escaped);
  if (kHasAvx2) return scan_string_blocks_avx2(p, end, escaped);
#endif
  return scan_string_blocks_sse2(p, end, escaped);
}

StringBlockScan skip_checked_string_blocks(const char* p, const char* end) {
#if defined(LUMO_STRING_BLOCKS_AVX2)
  if (kHasAvx2) return skip_checked_string_blocks_avx2(p, end);
#endif
  return skip_checked_string_blocks_sse2(p, end);
}

#else

StringBlockMasks string_block_masks_sse2(const char*) {
  return {};
}
StringBlockMasks string_block_masks_avx2(const char*) {
  return {};
}
bool has_avx2() {
  return false;
}
bool has_block_way(BlockWay way) {
  return way == BlockWay::Sse2;
}
StringBlockScan scan_string_blocks(const char* p, const char*, bool*) {
  return {p, false};
}
StringBlockScan scan_string_blocks(const char* p, const char*, bool*, BlockWay) {
  return {p, false};
}
StringBlockScan skip_checked_string_blocks(const char* p, const char*) {
  return {p, false};
}

#endif

}  // namespace lumo::base::detail

#undef LUMO_STRING_BLOCKS_AVX2
#undef LUMO_AVX512_TARGET
