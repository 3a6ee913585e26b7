#include "platform/ScreenshotJpeg.h"

#include "../voice/live/TestPng.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/detail/ScreenshotResample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {
namespace voice_jpeg {

using lumo::platform::detail::area_resample;
using lumo::platform::detail::area_resample_spans;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using testpng::djpeg;
using testpng::PngSpec;
using testpng::write_png;
using testpng::write_rgb_png;

std::vector<std::uint8_t> written(const JpegBitWriter& writer) { return writer.output; }

TEST(VoiceJpegTest, TheBitWriterPacksMostSignificantFirstAndStuffsEveryFF) {
  JpegBitWriter ff;
  jpeg_put_bits(ff, 0xff, 8);
  EXPECT_EQ(written(ff), (std::vector<std::uint8_t>{0xff, 0x00}));
  EXPECT_EQ(ff.count, 0u);

  JpegBitWriter ones;
  for (int i = 0; i < 7; ++i) jpeg_put_bits(ones, 1, 1);
  jpeg_put_bits(ones, 0, 1);
  EXPECT_EQ(written(ones), (std::vector<std::uint8_t>{0xfe}));
  EXPECT_EQ(ones.count, 0u);
  EXPECT_EQ(ones.bits, 0u);

  // Only the low bits of the value count; what waits stays below 8 bits with nothing above it.
  JpegBitWriter low;
  jpeg_put_bits(low, 0x1ff, 4);
  EXPECT_TRUE(low.output.empty());
  EXPECT_EQ(low.count, 4u);
  EXPECT_EQ(low.bits, 0xfu);
  jpeg_put_bits(low, 0xabcd, 16);
  EXPECT_EQ(written(low), (std::vector<std::uint8_t>{0xfa, 0xbc}));
  EXPECT_EQ(low.count, 4u);
  EXPECT_EQ(low.bits, 0xdu);
}

TEST(VoiceJpegTest, TheTablesAreTheStandardOnesAtQuality75) {
  const auto& luma = jpeg_quant_table(0);
  const auto& chroma = jpeg_quant_table(1);
  EXPECT_EQ(std::vector<int>(luma.begin(), luma.begin() + 8), (std::vector<int>{8, 6, 5, 8, 12, 20, 26, 31}));
  EXPECT_EQ(std::vector<int>(chroma.begin(), chroma.begin() + 8), (std::vector<int>{9, 9, 12, 24, 50, 50, 50, 50}));
  for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(chroma[i], 50) << i;
  EXPECT_NEAR(jpeg_dct_matrix()[0], 0.35355339f, 1e-7);

  // Each AC table codes exactly the baseline symbols (end of block, the run of 16 and every run
  // with sizes 1 to 10), and each DC table sizes 0 to 11.
  for (const JpegHuffmanTable* table : {&jpeg_luma_ac_table(), &jpeg_chroma_ac_table()}) {
    std::set<int> coded;
    for (int symbol = 0; symbol < 256; ++symbol)
      if (table->length[symbol] > 0) coded.insert(symbol);
    std::set<int> expected{0x00, 0xf0};
    for (int run = 0; run < 16; ++run)
      for (int size = 1; size <= 10; ++size) expected.insert(run * 16 + size);
    EXPECT_EQ(coded, expected);
  }
  for (const JpegHuffmanTable* table : {&jpeg_luma_dc_table(), &jpeg_chroma_dc_table()})
    for (int size = 0; size < 12; ++size) EXPECT_GT(table->length[size], 0) << size;
  // Canonical codes: the luminance DC table gives size 0 the 2-bit code 00 and size 11 the 9-bit
  // code 111111110.
  EXPECT_EQ(jpeg_luma_dc_table().length[0], 2);
  EXPECT_EQ(jpeg_luma_dc_table().code[0], 0);
  EXPECT_EQ(jpeg_luma_dc_table().length[11], 9);
  EXPECT_EQ(jpeg_luma_dc_table().code[11], 0x1fe);
}

// The pixel block whose transform is `coefficients` (natural order) times the table's steps.
std::array<float, 64> block_of(const std::array<int, 64>& coefficients, const std::array<std::uint16_t, 64>& quant) {
  const JpegDctMatrix& m = jpeg_dct_matrix();
  std::array<float, 64> block{};
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      double sum = 0;
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) sum += m[u * 8 + x] * double(coefficients[u * 8 + v]) * quant[u * 8 + v] * m[v * 8 + y];
      block[x * 8 + y] = static_cast<float>(sum);
    }
  return block;
}

TEST(VoiceJpegTest, ABlockIsCodedWithRunsOfSixteenAndEndOfBlockOnlyWhenTheLastCoefficientIsZero) {
  const auto& quant = jpeg_quant_table(0);
  const JpegHuffmanPair luma{jpeg_luma_dc_table(), jpeg_luma_ac_table()};
  const auto& dc = jpeg_luma_dc_table();
  const auto& ac = jpeg_luma_ac_table();
  auto code = [](JpegBitWriter& w, const JpegHuffmanTable& t, int symbol) { jpeg_put_bits(w, t.code[symbol], t.length[symbol]); };
  struct Row {
    const char* what;
    int zigzag;  // the one non-zero AC coefficient's zig-zag position
    int natural;
    int value;
    int run;  // zeros before it
  };
  // Zig-zag position 21 is natural index 48; 63 is 63.
  const Row rows[] = {{"after 20 zeros", 21, 48, 3, 20}, {"the last coefficient", 63, 63, -2, 62}};
  for (const Row& row : rows) {
    std::array<int, 64> coefficients{};
    coefficients[0] = 5;
    coefficients[row.natural] = row.value;
    std::int32_t predictor = 2;
    JpegBitWriter got;
    encode_jpeg_block(got, jpeg_dct_matrix(), block_of(coefficients, quant), quant, luma, predictor);
    EXPECT_EQ(predictor, 5) << row.what;

    JpegBitWriter want;
    code(want, dc, 2);  // the difference 3: size 2, bits 11
    jpeg_put_bits(want, 3, 2);
    int run = row.run;
    for (; run >= 16; run -= 16) code(want, ac, 0xf0);
    const int size = std::abs(row.value) >= 2 ? 2 : 1;
    code(want, ac, run * 16 + size);
    jpeg_put_bits(want, static_cast<std::uint16_t>((row.value >= 0 ? row.value : row.value - 1) & ((1 << size) - 1)),
                  static_cast<std::uint32_t>(size));
    if (row.zigzag != 63) code(want, ac, 0x00);
    EXPECT_EQ(got.output, want.output) << row.what;
    EXPECT_EQ(got.count, want.count) << row.what;
    EXPECT_EQ(got.bits, want.bits) << row.what;
  }
}

TEST(VoiceJpegTest, TheTargetSizeKeepsTheLongerSideAt1568) {
  struct Row {
    std::uint32_t w, h, tw, th;
  };
  const Row rows[] = {{1568, 1000, 1568, 1000}, {1569, 1000, 1568, 999}, {3840, 2160, 1568, 882},
                      {1920, 1080, 1568, 882},  {1080, 1920, 882, 1568}, {10000, 1, 1568, 1},
                      {17, 9, 17, 9}};
  for (const Row& row : rows)
    EXPECT_EQ(voice_jpeg_size(row.w, row.h), std::make_pair(row.tw, row.th)) << row.w << "x" << row.h;

  // Three source pixels to two: each output reads the pixels its area touches.
  EXPECT_EQ(area_resample_spans(1.5, 3, 2),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 3}}));
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = squares / double(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double mean_absolute_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(double(a[i]) - b[i]);
  return sum / double(a.size());
}

// The SOF0 segment's height and width.
std::pair<int, int> frame_size(const std::string& jpeg) {
  const std::size_t at = jpeg.find("\xff\xc0");
  if (at == std::string::npos) return {-1, -1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[at + i]); };
  return {byte(5) * 256 + byte(6), byte(7) * 256 + byte(8)};
}

std::string jpeg_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decoded by djpeg, the JPEG of each image is the image within its stated error: PSNR for
// detail, mean absolute error for flat colour. Odd sizes exercise the partial MCUs at the edges.
TEST(VoiceJpegTest, ScreenshotsDecodeWithDjpegToTheirSourceImage) {
  TempDir dir;
  std::mt19937 random(7);
  struct Row {
    const char* name;
    std::uint32_t width, height;
    std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)> pixel;
    double min_psnr;  // dB; 0: not checked
    double max_mae;   // per sample; 0: not checked
  };
  std::uniform_int_distribution<int> noise(0, 255);
  const Row rows[] = {
      {"flat", 64, 48, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{200, 60, 30}; }, 0, 1.5},
      {"gradient", 1000, 601,
       [](std::uint32_t x, std::uint32_t y) {
         return std::array<std::uint8_t, 3>{std::uint8_t(x * 255 / 999), std::uint8_t(y * 255 / 600),
                                            std::uint8_t((x + y) * 255 / 1599)};
       },
       38, 0},
      {"odd gradient", 17, 9,
       [](std::uint32_t x, std::uint32_t y) {
         return std::array<std::uint8_t, 3>{std::uint8_t(x * 15), std::uint8_t(y * 28), 128};
       },
       30, 0},
      {"grey noise", 37, 29,
       [&](std::uint32_t, std::uint32_t) {
         const auto g = std::uint8_t(noise(random));
         return std::array<std::uint8_t, 3>{g, g, g};
       },
       18, 0},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < row.height; ++y)
      for (std::uint32_t x = 0; x < row.width; ++x)
        for (std::uint8_t sample : row.pixel(x, y)) rgb.push_back(sample);
    const auto png = dir / (std::string(row.name) + ".png");
    const auto jpg = dir / (std::string(row.name) + ".voice.jpg");
    ASSERT_TRUE(write_rgb_png(png, row.width, row.height, rgb));
    ASSERT_THAT(screenshot_to_voice_jpeg(png, jpg), IsOk()) << row.name;
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(row.name) + ".voice.jpg.tmp")));
    EXPECT_EQ(frame_size(jpeg_file_bytes(jpg)), std::make_pair(int(row.height), int(row.width))) << row.name;
    const std::optional<testpng::Rgb> decoded = djpeg(jpg);
    ASSERT_TRUE(decoded) << row.name;
    ASSERT_EQ(decoded->pixels.size(), rgb.size()) << row.name;
    if (row.min_psnr > 0) {
      EXPECT_GE(psnr(decoded->pixels, rgb), row.min_psnr) << row.name;
    }
    if (row.max_mae > 0) {
      EXPECT_LE(mean_absolute_error(decoded->pixels, rgb), row.max_mae) << row.name;
    }
  }
}

// A large screenshot is scaled down by area averaging: a smooth picture comes out as the same
// picture sampled at the smaller size (within PSNR 35 dB), and a flat one as its flat colour.
TEST(VoiceJpegTest, ALargeScreenshotIsScaledTo1568OnItsLongerSide) {
  TempDir dir;
  const std::uint32_t width = 2400, height = 1000;
  auto value = [](double x, double y) {
    return std::array<double, 3>{x / 2400 * 255, y / 1000 * 255, 128 + 100 * std::sin(x / 300)};
  };
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (double v : value(x + 0.5, y + 0.5)) rgb.push_back(static_cast<std::uint8_t>(std::lround(v)));
  ASSERT_TRUE(write_rgb_png(dir / "big.png", width, height, rgb));
  ASSERT_THAT(screenshot_to_voice_jpeg(dir / "big.png", dir / "big.voice.jpg"), IsOk());
  const std::optional<testpng::Rgb> decoded = djpeg(dir / "big.voice.jpg");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 1568u);
  ASSERT_EQ(decoded->height, 653u);
  std::vector<std::uint8_t> expected;
  const double sx = double(width) / 1568, sy = double(height) / 653;
  for (std::uint32_t y = 0; y < 653; ++y)
    for (std::uint32_t x = 0; x < 1568; ++x)
      for (double v : value((x + 0.5) * sx, (y + 0.5) * sy)) expected.push_back(static_cast<std::uint8_t>(std::lround(v)));
  EXPECT_GE(psnr(decoded->pixels, expected), 35);
}

// The area average of each output computed from its definition in double precision: every source
// pixel weighted by the area of it inside the output's rectangle, over the rectangle's area.
std::vector<std::uint8_t> exact_area_average(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t tw, std::uint32_t th) {
  const double rx = double(width) / tw, ry = double(height) / th;
  auto overlap = [](double low, double high, std::size_t k) {
    return std::max(0.0, std::min(high, double(k + 1)) - std::max(low, double(k)));
  };
  auto last = [](double high, std::size_t length) { return std::min(length, std::size_t(std::ceil(high))); };
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < th; ++i)
    for (std::uint32_t j = 0; j < tw; ++j)
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::size_t y = std::size_t(i * ry); y < last((i + 1) * ry, height); ++y)
          for (std::size_t x = std::size_t(j * rx); x < last((j + 1) * rx, width); ++x)
            sum += overlap(i * ry, (i + 1) * ry, y) * overlap(j * rx, (j + 1) * rx, x) * rgb[(y * width + x) * 3 + c];
        out.push_back(static_cast<std::uint8_t>(std::clamp(std::floor(sum / (rx * ry) + 0.5), 0.0, 255.0)));
      }
  return out;
}

// The scaling is the exact area average but for rounding: no sample more than one level off, and
// only near ties off at all. Noise makes every weight count; the sizes cover the screenshot's
// ratio (3840x2160 to 1568x882), ratios below two, spans past four taps across and down, a single
// row, rows not a whole number of vectors, and spans that end at the last pixel.
TEST(VoiceJpegTest, TheScalingIsTheAreaAverageWithinOneLevel) {
  struct Row {
    std::uint32_t width, height, tw, th;
  };
  const Row rows[] = {{480, 270, 196, 110}, {157, 100, 156, 99}, {700, 70, 156, 15},
                      {10000, 3, 1568, 1},  {33, 17, 10, 5},     {5, 9, 5, 4}};
  std::mt19937 random(11);
  for (const Row& row : rows) {
    std::vector<std::uint8_t> rgb(std::size_t(row.width) * row.height * 3);
    for (std::uint8_t& sample : rgb) sample = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> scaled = area_resample(rgb, row.width, row.height, row.tw, row.th);
    const std::vector<std::uint8_t> exact = exact_area_average(rgb, row.width, row.height, row.tw, row.th);
    ASSERT_EQ(scaled.size(), exact.size()) << row.width << "x" << row.height;
    int most = 0;
    std::size_t off = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
      most = std::max(most, std::abs(int(scaled[i]) - int(exact[i])));
      off += scaled[i] != exact[i];
    }
    EXPECT_LE(most, 1) << row.width << "x" << row.height;
    EXPECT_LE(double(off), 0.001 * double(exact.size()) + 1) << row.width << "x" << row.height;
  }
}

// Every PNG kind comes out as a colour JPEG of the same picture; alpha is dropped, not blended.
TEST(VoiceJpegTest, EveryPngKindEncodesAsAColourJpeg) {
  TempDir dir;
  const std::uint32_t w = 24, h = 20;
  auto filled = [&](std::size_t bytes_per_pixel, std::vector<std::uint8_t> pixel) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    (void)bytes_per_pixel;
    return out;
  };
  struct Row {
    const char* name;
    PngSpec spec;
    std::array<int, 3> colour;
  };
  std::vector<std::uint8_t> two_bit(std::size_t(w / 4) * h, 0xaa);  // every pixel 2 of 3: grey 170
  const Row rows[] = {
      {"grey", {w, h, PNG_COLOR_TYPE_GRAY, 8, filled(1, {90}), {}, false}, {90, 90, 90}},
      {"2-bit grey", {w, h, PNG_COLOR_TYPE_GRAY, 2, two_bit, {}, false}, {170, 170, 170}},
      {"palette", {w, h, PNG_COLOR_TYPE_PALETTE, 8, filled(1, {1}), {{0, 0, 0}, {20, 160, 220}}, false}, {20, 160, 220}},
      {"16-bit RGB", {w, h, PNG_COLOR_TYPE_RGB, 16, filled(6, {200, 1, 100, 2, 40, 3}), {}, false}, {200, 100, 40}},
      {"transparent red", {w, h, PNG_COLOR_TYPE_RGBA, 8, filled(4, {255, 0, 0, 0}), {}, false}, {255, 0, 0}},
      {"grey alpha", {w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, filled(2, {60, 0}), {}, false}, {60, 60, 60}},
      {"interlaced", {w, h, PNG_COLOR_TYPE_RGB, 8, filled(3, {10, 200, 90}), {}, true}, {10, 200, 90}},
  };
  for (const Row& row : rows) {
    const auto png = dir / (std::string(row.name) + ".png");
    ASSERT_TRUE(write_png(png, row.spec)) << row.name;
    ASSERT_THAT(screenshot_to_voice_jpeg(png, dir / "out.voice.jpg"), IsOk()) << row.name;
    const std::optional<testpng::Rgb> decoded = djpeg(dir / "out.voice.jpg");
    ASSERT_TRUE(decoded) << row.name << " is not a colour JPEG";
    double sums[3] = {0, 0, 0};
    for (std::size_t i = 0; i < decoded->pixels.size(); ++i) sums[i % 3] += decoded->pixels[i];
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(sums[c] / (double(w) * h), row.colour[c], 3.0) << row.name << " channel " << c;
  }
}

TEST(VoiceJpegTest, AFailureLeavesNoJpegBehind) {
  TempDir dir;
  std::ofstream(dir / "text.png") << "not a picture at all";
  std::ofstream(dir / "a-file") << "x";
  std::filesystem::create_directories(dir / "taken.voice.jpg" / "inside");
  ASSERT_TRUE(write_rgb_png(dir / "ok.png", 2, 2, std::vector<std::uint8_t>(12, 9)));
  struct Row {
    const char* what;
    std::filesystem::path png, jpg;
    std::string error;  // the whole text, or its start when it ends in "*"
    std::filesystem::path left;  // must not exist after
  };
  const Row rows[] = {
      {"no such file", dir / "gone.png", dir / "gone.voice.jpg",
       "open " + (dir / "gone.png").string() + ": No such file or directory", dir / "gone.voice.jpg"},
      {"not a PNG", dir / "text.png", dir / "text.voice.jpg", "png: *", dir / "text.voice.jpg.tmp"},
      {"unwritable folder", dir / "ok.png", dir / "a-file" / "ok.voice.jpg",
       "write " + (dir / "a-file" / "ok.voice.jpg.tmp").string() + ": Not a directory", dir / "a-file" / "ok.voice.jpg"},
      {"a folder in the way", dir / "ok.png", dir / "taken.voice.jpg",
       "rename to " + (dir / "taken.voice.jpg").string() + ": *", dir / "taken.voice.jpg.tmp"},
  };
  for (const Row& row : rows) {
    const Result<void> made = screenshot_to_voice_jpeg(row.png, row.jpg);
    ASSERT_FALSE(made) << row.what;
    if (row.error.ends_with("*")) {
      EXPECT_THAT(made.error().message(), ::testing::StartsWith(row.error.substr(0, row.error.size() - 1))) << row.what;
    } else {
      EXPECT_EQ(made.error().message(), row.error) << row.what;
    }
    EXPECT_FALSE(std::filesystem::exists(row.left)) << row.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "text.voice.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.voice.jpg" / "inside"));
}

}  // namespace voice_jpeg
}  // namespace
}  // namespace lumo::voice::live
