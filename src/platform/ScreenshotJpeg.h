// The small JPEG the live model is shown of a screenshot: the PNG decoded, scaled down to at most
// 1568 pixels on its longer side by area averaging, and written as a baseline JFIF file (4:2:0,
// the standard example tables at quality 75, fixed Huffman codes) by the encoder here.
#pragma once

#include "base/Result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace lumo::voice::live {

// The longest side of the image the live model gets.
inline constexpr std::uint32_t kVoiceJpegMaxSide = 1568;

// The entropy-coded bytes of a scan being built: pending bits sit right-aligned in `bits`, fewer
// than 8 of them between calls, with nothing above them.
struct JpegBitWriter {
  std::vector<std::uint8_t> output;
  std::uint32_t bits = 0;
  std::uint32_t count = 0;
};

// Appends the low `n` bits (0..16) of `value`, most significant first; every 0xFF byte written is
// followed by a 0x00 byte so that no marker appears inside the scan.
void jpeg_put_bits(JpegBitWriter& writer, std::uint16_t value, std::uint32_t n);

// One Huffman table by symbol: its code and the code's length (0: the table has no such symbol).
struct JpegHuffmanTable {
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};
};

// The DC and AC tables that code one component.
struct JpegHuffmanPair {
  const JpegHuffmanTable& dc;
  const JpegHuffmanTable& ac;
};

// The 8x8 forward DCT matrix: m[u * 8 + x] = C(u)/2 · cos((2x+1)uπ/16).
using JpegDctMatrix = std::array<float, 64>;
const JpegDctMatrix& jpeg_dct_matrix();

// The four standard tables (luminance DC, luminance AC, chrominance DC, chrominance AC) with their
// codes assigned canonically.
const JpegHuffmanTable& jpeg_luma_dc_table();
const JpegHuffmanTable& jpeg_luma_ac_table();
const JpegHuffmanTable& jpeg_chroma_dc_table();
const JpegHuffmanTable& jpeg_chroma_ac_table();

// The quantisation tables at quality 75 in natural (row-major) order: 0 luminance, 1 chrominance.
const std::array<std::uint16_t, 64>& jpeg_quant_table(int which);

// Transforms, quantises and codes one block (level-shifted samples, natural order) into the
// writer, against the component's DC predictor, which it updates.
void encode_jpeg_block(JpegBitWriter& writer, const JpegDctMatrix& matrix, const std::array<float, 64>& block,
                       const std::array<std::uint16_t, 64>& quant, const JpegHuffmanPair& tables,
                       std::int32_t& predictor);

// The target size of a width × height image: unchanged when the longer side is at most
// kVoiceJpegMaxSide, else scaled (rounded to nearest) so that it is exactly that, each side at
// least 1.
std::pair<std::uint32_t, std::uint32_t> voice_jpeg_size(std::uint32_t width, std::uint32_t height);

// The whole JPEG file of an RGB image (3 bytes a pixel, rows top down), scaled to the voice size
// first when it is larger.
std::vector<std::uint8_t> encode_voice_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                            std::uint32_t height);

// Makes `jpeg` from the PNG file `png`: written to "<jpeg with its last extension replaced by
// jpg.tmp>" and renamed over `jpeg`. Errors: "open <png>: <why>", "png: <decoder's words>",
// "png: palette not expanded", "png: empty or short image", "write <temporary>: <why>" (a partly
// written temporary file stays), "rename to <jpeg>: <why>" (the temporary file removed).
Result<void> screenshot_to_voice_jpeg(const std::filesystem::path& png, const std::filesystem::path& jpeg);

}  // namespace lumo::voice::live
