#include "base/Base64.h"

#include "base/CpuFeatures.h"

#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumo::base {

namespace {

// Each character's six bits at the place of its position in a group of four, with kInvalid for a
// character outside the alphabet, so that one group decodes with four loads and a test.
constexpr std::uint32_t kInvalid = 1u << 24;

struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};

constexpr DecodeTables make_tables() {
  DecodeTables tables;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (auto& table : tables.at) table.fill(kInvalid);
  for (std::uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    tables.at[0][c] = v << 18;
    tables.at[1][c] = v << 12;
    tables.at[2][c] = v << 6;
    tables.at[3][c] = v;
  }
  return tables;
}

constexpr DecodeTables kTables = make_tables();

#if defined(__x86_64__)
// Decodes whole blocks of 32 characters into 24 bytes each with AVX2 (the nibble-lookup check and
// translation, then two multiply-adds to pack the 6-bit values), while at least `keep` characters
// stay after a block, so its 32-byte store never passes the output. Returns the characters
// decoded, or none when a block holds a character outside the alphabet.
__attribute__((target("avx2"))) std::optional<std::size_t> decode_blocks_avx2(const unsigned char* in,
                                                                              std::size_t size, unsigned char* out,
                                                                              std::size_t keep) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t done = 0;
  while (size - done >= 32 + keep) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(text, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) return std::nullopt;
    const __m256i eq_2f = _mm256_cmpeq_epi8(text, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
    text = _mm256_add_epi8(text, roll);
    const __m256i pairs = _mm256_maddubs_epi16(text, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    words = _mm256_shuffle_epi8(words, pack_shuffle);
    words = _mm256_permutevar8x32_epi32(words, pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    done += 32;
    out += 24;
  }
  return done;
}

#endif

}  // namespace

void base64_encode_append(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + 4 * ((bytes.size() + 2) / 3));
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(at + static_cast<std::size_t>(written));
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

bool base64_decode_into(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  out.resize(3 * (text.size() / 4));
  const auto* const start = reinterpret_cast<const unsigned char*>(text.data());
  const auto* in = start;
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  const auto& t = kTables.at;
#if defined(__x86_64__)
  // The blocks leave the last 12 characters (9 bytes) at least, so their wide store stays inside.
  if (text.size() >= 44 && has_avx2()) {
    const auto done = decode_blocks_avx2(in, text.size(), to, 12);
    if (!done) return false;
    in += *done;
    to += *done / 4 * 3;
  }
#endif
  // Every group but the last has no padding.
  const std::size_t groups = (text.size() - static_cast<std::size_t>(in - start)) / 4 - 1;
  std::uint32_t invalid = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
    const std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    invalid |= v;
    to[0] = static_cast<unsigned char>(v >> 16);
    to[1] = static_cast<unsigned char>(v >> 8);
    to[2] = static_cast<unsigned char>(v);
  }
  // The last group: "xx==" gives one byte, "xxx=" two, "xxxx" three.
  std::uint32_t v = t[0][in[0]] | t[1][in[1]];
  if (padding < 2) v |= t[2][in[2]];
  if (padding < 1) v |= t[3][in[3]];
  invalid |= v;
  if (invalid & kInvalid) return false;
  to[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) to[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) to[2] = static_cast<unsigned char>(v);
  out.resize(out.size() - padding);
  return true;
}

Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (!base64_decode_into(text, out)) return Error("The text is not valid Base64.", ErrorKind::InvalidData);
  return out;
}

}  // namespace lumo::base
