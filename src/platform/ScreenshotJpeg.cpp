#include "platform/ScreenshotJpeg.h"

#include "platform/FileAccess.h"
#include "platform/detail/ScreenshotPngReading.h"
#include "platform/detail/ScreenshotResample.h"
#include "platform/detail/VectorLanes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <system_error>

// The colour conversion and the blocks' transform are built twice on x86-64, for AVX2 and for the
// baseline, and the loader picks the one the processor runs (GCC's function clones); the scaling
// (detail/ScreenshotResample.cpp) has AVX2 code of its own, chosen when the processor has it. Each
// vector lane does the scalar arithmetic of its element in the same order either way (AVX2 brings
// no fused multiply-add), so all make the same file. The clones are not built under
// ThreadSanitizer: the loader runs the clones' chooser while it relocates the program, before the
// sanitizer's runtime is set up, and the instrumented chooser crashes it there.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define VOICE_JPEG_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VOICE_JPEG_CLONES
#endif

namespace lumo::voice::live {

namespace {

using platform::detail::ByteLanes;
using platform::detail::FloatLanes;
using platform::detail::IntLanes;

constexpr std::array<std::uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example tables of the JPEG standard (T.81 K.1 and K.2), natural order.
constexpr std::array<std::uint8_t, 64> kLumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint8_t, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard Huffman tables (T.81 K.3): code counts by length 1..16, then the symbols.
constexpr std::array<std::uint8_t, 16> kLumaDcBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kChromaDcBits = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 12> kDcValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 16> kLumaAcBits = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::array<std::uint8_t, 162> kLumaAcValues = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::array<std::uint8_t, 16> kChromaAcBits = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::array<std::uint8_t, 162> kChromaAcValues = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Canonical codes: lengths in order, the next code for each symbol listed at a length, one more
// bit before the next length.
JpegHuffmanTable build_huffman_table(std::span<const std::uint8_t, 16> bits, std::span<const std::uint8_t> values) {
  JpegHuffmanTable table;
  std::uint32_t code = 0;
  std::size_t next = 0;
  for (std::uint32_t length = 1; length <= 16; ++length) {
    for (std::uint32_t i = 0; i < bits[length - 1]; ++i) {
      const std::uint8_t symbol = values[next++];
      table.code[symbol] = static_cast<std::uint16_t>(code);
      table.length[symbol] = static_cast<std::uint8_t>(length);
      ++code;
    }
    code <<= 1;
  }
  return table;
}

std::array<std::uint16_t, 64> quality_75(const std::array<std::uint8_t, 64>& base) {
  std::array<std::uint16_t, 64> table{};
  for (std::size_t i = 0; i < 64; ++i)
    table[i] = static_cast<std::uint16_t>(std::clamp((base[i] * 50 + 50) / 100, 1, 255));
  return table;
}

std::uint32_t bit_length(std::uint32_t magnitude) {
  return magnitude == 0 ? 0 : 32 - static_cast<std::uint32_t>(__builtin_clz(magnitude));
}

// |value| without overflow at the most negative value.
std::uint32_t magnitude(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The value bits of a coefficient of size category `size`: itself when not negative, else its
// ones' complement in that many bits.
std::uint16_t value_bits(std::int32_t value, std::uint32_t size) {
  const std::int32_t bits = value >= 0 ? value : value - 1;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(bits) & ((1u << size) - 1));
}

// Bits on their way into a writer, a block's at most (or jpeg_put_bits' few): up to 63 bits wait
// in a 64-bit accumulator, and whole 32-bit words leave it into a buffer on the stack (one store
// where none of the four bytes is 0xFF), which is appended to the writer's output at the end. A
// block codes to at most about 200 bytes (twice that stuffed), well within the buffer.
class BlockBits {
 public:
  explicit BlockBits(const JpegBitWriter& writer) : bits_(writer.bits), count_(writer.count) {}

  // The low `n` bits (at most 32, with `value` holding nothing above them) after those waiting.
  [[gnu::always_inline]] void put(std::uint32_t value, std::uint32_t n) {
    bits_ = (bits_ << n) | value;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      put_word(static_cast<std::uint32_t>(bits_ >> count_));
    }
  }

  // A Huffman code, then `size` value bits.
  [[gnu::always_inline]] void put_coded(const JpegHuffmanTable& table, std::uint8_t symbol,
                                        std::uint32_t value, std::uint32_t size) {
    put((static_cast<std::uint32_t>(table.code[symbol]) << size) | value, table.length[symbol] + size);
  }

  // The whole bytes left in the accumulator, so that fewer than 8 bits wait, into the writer.
  void finish(JpegBitWriter& writer) {
    while (count_ >= 8) {
      count_ -= 8;
      put_byte(static_cast<std::uint8_t>(bits_ >> count_));
    }
    writer.output.insert(writer.output.end(), buffer_.data(), end_);
    writer.bits = static_cast<std::uint32_t>(bits_) & ((1u << count_) - 1);
    writer.count = count_;
  }

 private:
  void put_byte(std::uint8_t byte) {
    *end_++ = byte;
    if (byte == 0xff) *end_++ = 0x00;
  }

  void put_word(std::uint32_t word) {
    // A byte of the word is 0xFF exactly when its complement has a zero byte.
    const std::uint32_t complement = ~word;
    if (((complement - 0x01010101u) & word & 0x80808080u) == 0) {
      const std::uint32_t big_endian = __builtin_bswap32(word);
      std::memcpy(end_, &big_endian, 4);
      end_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8)
      put_byte(static_cast<std::uint8_t>(word >> shift));
  }

  std::uint64_t bits_;
  std::uint32_t count_;
  std::array<std::uint8_t, 1024> buffer_;
  std::uint8_t* end_ = buffer_.data();
};

// The quotient to the nearest integer, halves away from zero, saturated (NaN gives 0). The
// rounding is done on the truncated value rather than through std::round, which is a library
// call in the encoder's innermost loop: q - trunc(q) is exact in single precision.
std::int32_t quantised(float coefficient, std::uint16_t step) {
  const float q = coefficient / static_cast<float>(step);
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (q <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  auto whole = static_cast<std::int32_t>(q);
  const float rest = q - static_cast<float>(whole);
  if (rest >= 0.5f) ++whole;
  if (rest <= -0.5f) --whole;
  return whole;
}

// Eight floats, a row of a block, in one vector, and eight 32-bit integers.
using RowLanes = float __attribute__((vector_size(32)));
using RowInts = std::int32_t __attribute__((vector_size(32)));

// Bit i set for each lane i that is all ones (a comparison's true), of the four.
unsigned lane_bits(IntLanes lanes) {
  IntLanes bits = lanes & IntLanes{1, 2, 4, 8};
  bits |= __builtin_shuffle(bits, IntLanes{2, 3, 0, 1});
  bits |= __builtin_shuffle(bits, IntLanes{1, 0, 3, 2});
  return static_cast<unsigned>(bits[0]);
}

// A set of block positions by natural index as the same set by zig-zag position, a byte at a
// time through tables: entry b of table t holds the zig-zag bits of the natural indexes 8t + (the
// bits of b).
std::uint64_t zigzag_bits(std::uint64_t natural) {
  static const auto tables = [] {
    std::array<std::uint8_t, 64> position{};
    for (std::uint8_t i = 0; i < 64; ++i) position[kZigZag[i]] = i;
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    for (std::size_t table = 0; table < 8; ++table)
      for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t bit = 0; bit < 8; ++bit)
          if (b >> bit & 1) t[table][b] |= std::uint64_t{1} << position[table * 8 + bit];
    return t;
  }();
  std::uint64_t zigzag = 0;
  for (std::size_t table = 0; table < 8; ++table) zigzag |= tables[table][(natural >> (table * 8)) & 0xff];
  return zigzag;
}

std::array<float, 64> transposed_matrix(const JpegDctMatrix& m) {
  std::array<float, 64> t{};
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) t[x * 8 + u] = m[u * 8 + x];
  return t;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

void put_marker(std::vector<std::uint8_t>& out, std::uint8_t marker, std::uint32_t length) {
  out.push_back(0xff);
  out.push_back(marker);
  put_u16(out, length);
}

void put_huffman_segment(std::vector<std::uint8_t>& out, std::uint8_t id, std::span<const std::uint8_t, 16> bits,
                         std::span<const std::uint8_t> values) {
  put_marker(out, 0xc4, static_cast<std::uint32_t>(2 + 1 + 16 + values.size()));
  out.push_back(id);
  out.insert(out.end(), bits.begin(), bits.end());
  out.insert(out.end(), values.begin(), values.end());
}

void put_headers(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height) {
  out.insert(out.end(), {0xff, 0xd8});
  put_marker(out, 0xe0, 16);
  out.insert(out.end(), {0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  for (int which = 0; which < 2; ++which) {
    put_marker(out, 0xdb, 67);
    out.push_back(static_cast<std::uint8_t>(which));
    const auto& table = jpeg_quant_table(which);
    for (std::uint8_t natural : kZigZag) out.push_back(static_cast<std::uint8_t>(table[natural]));
  }
  put_marker(out, 0xc0, 17);
  out.push_back(8);
  put_u16(out, height);
  put_u16(out, width);
  out.insert(out.end(), {3, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  put_huffman_segment(out, 0x00, kLumaDcBits, kDcValues);
  put_huffman_segment(out, 0x10, kLumaAcBits, kLumaAcValues);
  put_huffman_segment(out, 0x01, kChromaDcBits, kDcValues);
  put_huffman_segment(out, 0x11, kChromaAcBits, kChromaAcValues);
  put_marker(out, 0xda, 12);
  out.insert(out.end(), {3, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00});
}

// Eight of sixteen bytes (from lane `First` on) as eight floats: zero-extended by a shuffle with
// zeros (a few shuffles, with AVX2 or without), where g++'s conversion of eight bytes straight to
// wider lanes goes one byte at a time; then converted.
template <int First>
[[gnu::always_inline]] inline void to_floats(ByteLanes bytes, RowLanes& out) {
  constexpr int Z = 16;  // a lane of the zero vector
  const ByteLanes zero{};
  using WideBytes = std::uint8_t __attribute__((vector_size(32)));
  const WideBytes wide = __builtin_shufflevector(bytes, zero, First, Z, Z, Z, First + 1, Z, Z, Z, First + 2,
                                                 Z, Z, Z, First + 3, Z, Z, Z, First + 4, Z, Z, Z, First + 5,
                                                 Z, Z, Z, First + 6, Z, Z, Z, First + 7, Z, Z, Z);
  out = __builtin_convertvector(reinterpret_cast<RowInts>(wide), RowLanes);
}

// One band of 16 image rows in planes of floats, as the MCUs of the band read them: luminance at
// every pixel, and each chroma sample the mean of its 2x2 pixels. Rows and columns past the
// image's edge repeat its last ones, to a width of whole MCUs.
struct McuBand {
  std::size_t width = 0;  // of the luminance plane; the chroma planes are half as wide
  std::vector<float> y;   // 16 rows
  std::vector<float> cb;  // 8 rows
  std::vector<float> cr;
  // One row's per-pixel chroma terms, two rows at a time.
  std::vector<float> cb_terms;
  std::vector<float> cr_terms;

  explicit McuBand(std::uint32_t image_width)
      : width((static_cast<std::size_t>(image_width) + 15) / 16 * 16),
        y(16 * width),
        cb(8 * width / 2),
        cr(8 * width / 2),
        cb_terms(2 * width),
        cr_terms(2 * width) {}
};

// A pixel's luminance and its quarter of each chroma sample's mean, for single floats or eight
// pixels in one vector: the same arithmetic in the same order either way.
template <typename Lanes>
[[gnu::always_inline]] inline void colour_terms(Lanes red, Lanes green, Lanes blue, Lanes& luma, Lanes& cb,
                                                Lanes& cr) {
  luma = 0.299f * red + 0.587f * green + 0.114f * blue - 128.0f;
  cb = 0.25f * (-0.168736f * red - 0.331264f * green + 0.5f * blue);
  cr = 0.25f * (0.5f * red - 0.418688f * green - 0.081312f * blue);
}

// Byte `First` of each of the eight pixels whose 24 bytes are held as bytes 0..15 (`low`) and
// 8..23 (`high`), in the first eight lanes.
template <int First>
[[gnu::always_inline]] inline ByteLanes every_third(ByteLanes low, ByteLanes high) {
  constexpr auto from = [](int i) { return First + 3 * i < 16 ? First + 3 * i : First + 3 * i - 8 + 16; };
  return __builtin_shufflevector(low, high, from(0), from(1), from(2), from(3), from(4), from(5), from(6),
                                 from(7), 0, 0, 0, 0, 0, 0, 0, 0);
}

// The four terms of each of `samples` chroma samples from two rows of per-pixel terms, added in
// raster order.
[[gnu::always_inline]] inline void add_quarters(const float* top, const float* bottom, std::size_t samples,
                                                float* out) {
  std::size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    RowLanes t0, t1, b0, b1;
    std::memcpy(&t0, top + 2 * i, sizeof t0);
    std::memcpy(&t1, top + 2 * i + 8, sizeof t1);
    std::memcpy(&b0, bottom + 2 * i, sizeof b0);
    std::memcpy(&b1, bottom + 2 * i + 8, sizeof b1);
    const RowLanes sum = ((__builtin_shufflevector(t0, t1, 0, 2, 4, 6, 8, 10, 12, 14) +
                           __builtin_shufflevector(t0, t1, 1, 3, 5, 7, 9, 11, 13, 15)) +
                          __builtin_shufflevector(b0, b1, 0, 2, 4, 6, 8, 10, 12, 14)) +
                         __builtin_shufflevector(b0, b1, 1, 3, 5, 7, 9, 11, 13, 15);
    std::memcpy(out + i, &sum, sizeof sum);
  }
  for (; i < samples; ++i)
    out[i] = ((top[2 * i] + top[2 * i + 1]) + bottom[2 * i]) + bottom[2 * i + 1];
}

// Fills `band` from the 16 rows at y0 of the image. The colour conversion is done per pixel in
// single precision, eight pixels at a time, and each chroma sample adds its four terms in raster
// order, as the 2x2 mean.
VOICE_JPEG_CLONES void fill_band(McuBand& band, const std::uint8_t* rgb, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t y0) {
  const std::size_t padded = band.width;
  for (std::uint32_t r = 0; r < 16; ++r) {
    const std::size_t row = std::min(height - 1, y0 + r);
    const std::uint8_t* line = rgb + row * width * 3;
    float* luma = band.y.data() + r * padded;
    float* cb_terms = band.cb_terms.data() + (r % 2) * padded;
    float* cr_terms = band.cr_terms.data() + (r % 2) * padded;
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
      ByteLanes low, high;
      std::memcpy(&low, line + x * 3, sizeof low);
      std::memcpy(&high, line + x * 3 + 8, sizeof high);
      RowLanes red, green, blue, y, cb, cr;
      to_floats<0>(every_third<0>(low, high), red);
      to_floats<0>(every_third<1>(low, high), green);
      to_floats<0>(every_third<2>(low, high), blue);
      colour_terms(red, green, blue, y, cb, cr);
      std::memcpy(luma + x, &y, sizeof y);
      std::memcpy(cb_terms + x, &cb, sizeof cb);
      std::memcpy(cr_terms + x, &cr, sizeof cr);
    }
    for (; x < width; ++x)
      colour_terms(static_cast<float>(line[x * 3]), static_cast<float>(line[x * 3 + 1]),
                   static_cast<float>(line[x * 3 + 2]), luma[x], cb_terms[x], cr_terms[x]);
    for (x = width; x < padded; ++x) {
      luma[x] = luma[width - 1];
      cb_terms[x] = cb_terms[width - 1];
      cr_terms[x] = cr_terms[width - 1];
    }
    if (r % 2 == 0) continue;
    add_quarters(band.cb_terms.data(), band.cb_terms.data() + padded, padded / 2,
                 band.cb.data() + (r / 2) * (padded / 2));
    add_quarters(band.cr_terms.data(), band.cr_terms.data() + padded, padded / 2,
                 band.cr.data() + (r / 2) * (padded / 2));
  }
}

// The 8x8 block of a plane `stride` floats wide whose top-left sample is at `at`.
void copy_block(std::array<float, 64>& block, const float* at, std::size_t stride) {
  for (std::size_t r = 0; r < 8; ++r) std::copy_n(at + r * stride, 8, block.data() + r * 8);
}

// The scan of an image already at its target size, in 16×16 MCUs of four Y blocks, one Cb and
// one Cr; the last row and column repeat into the partial MCUs at the edges.
void encode_scan(JpegBitWriter& writer, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  const JpegDctMatrix& matrix = jpeg_dct_matrix();
  const JpegHuffmanPair luma{jpeg_luma_dc_table(), jpeg_luma_ac_table()};
  const JpegHuffmanPair chroma{jpeg_chroma_dc_table(), jpeg_chroma_ac_table()};
  const auto& luma_quant = jpeg_quant_table(0);
  const auto& chroma_quant = jpeg_quant_table(1);
  std::int32_t y_predictor = 0, cb_predictor = 0, cr_predictor = 0;
  McuBand band(width);
  const std::size_t stride = band.width, chroma_stride = band.width / 2;
  std::array<float, 64> block{};
  for (std::uint32_t y0 = 0; y0 < height; y0 += 16) {
    fill_band(band, rgb, width, height, y0);
    for (std::size_t x0 = 0; x0 < width; x0 += 16) {
      for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        copy_block(block, band.y.data() + (quarter / 2) * 8 * stride + x0 + (quarter % 2) * 8, stride);
        encode_jpeg_block(writer, matrix, block, luma_quant, luma, y_predictor);
      }
      copy_block(block, band.cb.data() + x0 / 2, chroma_stride);
      encode_jpeg_block(writer, matrix, block, chroma_quant, chroma, cb_predictor);
      copy_block(block, band.cr.data() + x0 / 2, chroma_stride);
      encode_jpeg_block(writer, matrix, block, chroma_quant, chroma, cr_predictor);
    }
  }
  if (writer.count > 0) jpeg_put_bits(writer, static_cast<std::uint16_t>((1u << (8 - writer.count)) - 1), 8 - writer.count);
}

// The system's words for an error behind `error`, else its message.
std::string system_text(const Error& error) {
  return error.os_code() != 0 ? std::generic_category().message(error.os_code()) : error.message();
}

}  // namespace

void jpeg_put_bits(JpegBitWriter& writer, std::uint16_t value, std::uint32_t n) {
  n = std::min(n, 16u);
  BlockBits bits(writer);
  bits.put(value & ((1u << n) - 1), n);
  bits.finish(writer);
}

const JpegDctMatrix& jpeg_dct_matrix() {
  static const JpegDctMatrix matrix = [] {
    JpegDctMatrix m{};
    for (int u = 0; u < 8; ++u) {
      const double scale = u == 0 ? 1.0 / std::numbers::sqrt2 : 1.0;
      for (int x = 0; x < 8; ++x)
        m[u * 8 + x] = static_cast<float>(scale / 2.0 * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0));
    }
    return m;
  }();
  return matrix;
}

const JpegHuffmanTable& jpeg_luma_dc_table() {
  static const JpegHuffmanTable table = build_huffman_table(kLumaDcBits, kDcValues);
  return table;
}
const JpegHuffmanTable& jpeg_luma_ac_table() {
  static const JpegHuffmanTable table = build_huffman_table(kLumaAcBits, kLumaAcValues);
  return table;
}
const JpegHuffmanTable& jpeg_chroma_dc_table() {
  static const JpegHuffmanTable table = build_huffman_table(kChromaDcBits, kDcValues);
  return table;
}
const JpegHuffmanTable& jpeg_chroma_ac_table() {
  static const JpegHuffmanTable table = build_huffman_table(kChromaAcBits, kChromaAcValues);
  return table;
}

const std::array<std::uint16_t, 64>& jpeg_quant_table(int which) {
  static const std::array<std::uint16_t, 64> luma = quality_75(kLumaBase);
  static const std::array<std::uint16_t, 64> chroma = quality_75(kChromaBase);
  return which == 0 ? luma : chroma;
}

VOICE_JPEG_CLONES void encode_jpeg_block(JpegBitWriter& writer, const JpegDctMatrix& matrix,
                                         const std::array<float, 64>& block,
                                         const std::array<std::uint16_t, 64>& quant, const JpegHuffmanPair& tables,
                                         std::int32_t& predictor) {
  // F = M · B · Mᵀ: each row of the block against the matrix, then each column. Every sum runs
  // over its terms in index order, the eight outputs of a row in one vector (one register with
  // AVX2, two halves without; each lane's arithmetic is the same either way).
  static const std::array<float, 64> transposed = transposed_matrix(jpeg_dct_matrix());
  std::array<float, 64> other;
  const float* by_column = transposed.data();
  if (&matrix != &jpeg_dct_matrix()) {
    other = transposed_matrix(matrix);
    by_column = other.data();
  }
  RowLanes rows[8];
  for (int x = 0; x < 8; ++x) {
    RowLanes row{};
    for (int y = 0; y < 8; ++y) {
      RowLanes weights;
      std::memcpy(&weights, &by_column[y * 8], sizeof weights);
      row += block[x * 8 + y] * weights;
    }
    rows[x] = row;
  }
  // As four-float halves, low then high, for the quantisation below.
  FloatLanes frequencies[16];
  for (int u = 0; u < 8; ++u) {
    RowLanes column{};
    for (int x = 0; x < 8; ++x) column += matrix[u * 8 + x] * rows[x];
    std::memcpy(&frequencies[u * 2], &column, sizeof column);
  }

  // Quantised in natural order, four to a vector, each quotient to the nearest integer (halves
  // away from zero) as trunc(2q) - trunc(q): 2q is exact, and its truncation is one further
  // from zero than 2 trunc(q) exactly when q's fraction is at least a half. A quotient past 2^30
  // (or NaN, which no picture makes) takes the scalar rule with its saturation instead.
  std::array<std::int32_t, 64> natural;
  std::uint64_t nonzero_natural = 0;  // bit i: natural[i] is not zero
  IntLanes inside = ~IntLanes{};
  for (std::size_t k = 0; k < 16; ++k) {
    const FloatLanes step = {static_cast<float>(quant[k * 4]), static_cast<float>(quant[k * 4 + 1]),
                             static_cast<float>(quant[k * 4 + 2]), static_cast<float>(quant[k * 4 + 3])};
    const FloatLanes q = frequencies[k] / step;
    inside &= (q > -1073741824.0f) & (q < 1073741824.0f);
    const IntLanes rounded = __builtin_convertvector(q + q, IntLanes) - __builtin_convertvector(q, IntLanes);
    std::memcpy(&natural[k * 4], &rounded, sizeof rounded);
    nonzero_natural |= std::uint64_t{lane_bits(rounded != 0)} << (k * 4);
  }
  if (!(inside[0] && inside[1] && inside[2] && inside[3])) {
    nonzero_natural = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      natural[i] = quantised(frequencies[i / 4][i % 4], quant[i]);
      nonzero_natural |= std::uint64_t{natural[i] != 0} << i;
    }
  }

  BlockBits bits(writer);
  const std::int32_t difference = natural[0] - predictor;
  predictor = natural[0];
  const std::uint32_t dc_size = bit_length(magnitude(difference));
  bits.put_coded(tables.dc, static_cast<std::uint8_t>(dc_size),
                 dc_size > 0 ? value_bits(difference, dc_size) : 0, dc_size);

  // The non-zero AC coefficients as bits by zig-zag position, walked from one to the next.
  const std::uint64_t nonzero = zigzag_bits(nonzero_natural) & ~std::uint64_t{1};
  std::uint32_t last = 0;
  for (std::uint64_t left = nonzero; left != 0; left &= left - 1) {
    const auto i = static_cast<std::uint32_t>(__builtin_ctzll(left));
    std::uint32_t run = i - last - 1;
    last = i;
    for (; run >= 16; run -= 16)
      bits.put_coded(tables.ac, 0xf0, 0, 0);
    const std::int32_t coefficient = natural[kZigZag[i]];
    const std::uint32_t size = bit_length(magnitude(coefficient));
    bits.put_coded(tables.ac, static_cast<std::uint8_t>(run * 16 + size), value_bits(coefficient, size),
                   size);
  }
  if (last < 63) bits.put_coded(tables.ac, 0x00, 0, 0);
  bits.finish(writer);
}
std::pair<std::uint32_t, std::uint32_t> voice_jpeg_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t longest = std::max(width, height);
  if (longest <= kVoiceJpegMaxSide) return {width, height};
  auto side = [&](std::uint64_t length) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (length * kVoiceJpegMaxSide + longest / 2) / longest));
  };
  return {side(width), side(height)};
}

std::vector<std::uint8_t> encode_voice_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                            std::uint32_t height) {
  const auto [target_width, target_height] = voice_jpeg_size(width, height);
  std::vector<std::uint8_t> scaled;
  const std::uint8_t* image = rgb.data();
  if (target_width != width || target_height != height) {
    scaled = platform::detail::area_resample(rgb, width, height, target_width, target_height);
    image = scaled.data();
  }
  JpegBitWriter writer;
  writer.output.reserve(static_cast<std::size_t>(target_width) * target_height / 4);
  encode_scan(writer, image, target_width, target_height);
  std::vector<std::uint8_t> file;
  file.reserve(writer.output.size() + 1024);
  put_headers(file, target_width, target_height);
  file.insert(file.end(), writer.output.begin(), writer.output.end());
  file.insert(file.end(), {0xff, 0xd9});
  return file;
}

Result<void> screenshot_to_voice_jpeg(const std::filesystem::path& png, const std::filesystem::path& jpeg) {
  Result<platform::File> opened = platform::open_read(png);
  if (!opened)
    return opened.error().with_message(fmt::format("open {}: {}", png.string(), system_text(opened.error())));
  Result<std::string> bytes = opened->read_to_end(png.string());
  if (!bytes)
    return bytes.error().with_message(fmt::format("open {}: {}", png.string(), system_text(bytes.error())));

  const platform::detail::RgbImage image = TRY(platform::detail::read_png_rgb(*bytes));
  const std::vector<std::uint8_t> file = encode_voice_jpeg(image.rgb, image.width, image.height);

  std::filesystem::path temporary = jpeg;
  temporary.replace_extension("jpg.tmp");
  const std::string_view contents(reinterpret_cast<const char*>(file.data()), file.size());
  if (Result<void> written = platform::write_new_file(temporary, contents); !written)
    return written.error().with_message(
        fmt::format("write {}: {}", temporary.string(), system_text(written.error())));
  std::error_code renamed;
  std::filesystem::rename(temporary, jpeg, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);  // best effort: the rename's error is the one reported
    return Error::from_error_code(fmt::format("rename to {}: {}", jpeg.string(), renamed.message()), renamed);
  }
  return {};
}

}  // namespace lumo::voice::live

#undef VOICE_JPEG_CLONES
