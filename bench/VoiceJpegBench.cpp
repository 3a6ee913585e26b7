// The voice's JPEG of a 3840x2160 screenshot (a screen-like picture: gradients, flat panels and
// fine detail), beside libjpeg-turbo's cjpeg encoding the same picture from a PPM at the same
// quality (75) and chroma subsampling (4:2:0), as a program run the plain way, in the same run:
// - the encoder on the decoded picture in memory (scale to 1568x882 and encode); aim: at most
//   3 times cjpeg's time;
// - the whole conversion of the PNG file to the voice's JPEG file (read, decode with libpng,
//   scale, encode, write), against the same peer, which reads a PPM and decodes nothing; aim:
//   the same.
#include "PeerProgram.h"
#include "Peers.h"
#include "TempDir.h"
#include "platform/ScreenshotJpeg.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice::live {

namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

// A desktop-like picture: a gradient wallpaper, two flat windows, and a block of fine "text".
std::vector<std::uint8_t> screen_picture() {
  std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
      p[0] = std::uint8_t(x * 255 / kWidth);
      p[1] = std::uint8_t(y * 255 / kHeight);
      p[2] = std::uint8_t(128 + 100 * std::sin(x / 200.0));
      if (x > 200 && x < 1800 && y > 150 && y < 1900) p[0] = p[1] = p[2] = 245;
      if (x > 2000 && x < 3700 && y > 300 && y < 2000) {
        p[0] = 30, p[1] = 32, p[2] = 40;
        noise = noise * 1664525u + 1013904223u;
        if ((y / 18) % 2 == 0 && (noise >> 28) < 5) p[0] = p[1] = p[2] = 220;
      }
    }
  return rgb;
}

struct Files {
  testing::TempDir dir;
  std::vector<std::uint8_t> rgb = screen_picture();
  std::filesystem::path png = dir / "screen.png";
  std::filesystem::path ppm = dir / "screen.ppm";

  Files() {
    std::FILE* file = std::fopen(png.c_str(), "wb");
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (!setjmp(png_jmpbuf(writer))) {
      png_init_io(writer, file);
      png_set_IHDR(writer, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(writer, info);
      for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(writer, &rgb[std::size_t(y) * kWidth * 3]);
      png_write_end(writer, nullptr);
    }
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
    std::FILE* out = std::fopen(ppm.c_str(), "wb");
    std::fprintf(out, "P6\n%u %u\n255\n", kWidth, kHeight);
    std::fwrite(rgb.data(), 1, rgb.size(), out);
    std::fclose(out);
  }
};

Files& files() {
  static Files made;
  return made;
}

void BM_VoiceJpegOfScreenshot(benchmark::State& state) {
  Files& f = files();
  const auto out = f.dir / "screen.voice.jpg";
  for (auto _ : state) {
    Result<void> made = screenshot_to_voice_jpeg(f.png, out);
    if (!made) state.SkipWithError(made.error().message().c_str());
  }
}
BENCHMARK(BM_VoiceJpegOfScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceJpegEncodeInMemory(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(encode_voice_jpeg(f.rgb, kWidth, kHeight));
}
BENCHMARK(BM_VoiceJpegEncodeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: cjpeg started directly (no shell) on the PPM, its output to a file.
void BM_CjpegOfPpm(benchmark::State& state) {
  Files& f = files();
  const std::string out = (f.dir / "screen.cjpeg.jpg").string();
  const std::string in = f.ppm.string();
  const std::vector<std::string> args{"cjpeg", "-quality", "75", "-sample", "2x2,1x1,1x1", "-outfile", out, in};
  for (auto _ : state) {
    const std::optional<int> code = bench::run_peer_program(args);
    if (!code) {
      state.SkipWithError("cjpeg is not installed (libjpeg-turbo-progs)");
      break;
    }
    if (*code != 0) state.SkipWithError("cjpeg failed");
  }
}
// Real time: the work is the child's, which the benchmark's own CPU clock does not see.
BENCHMARK(BM_CjpegOfPpm)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_VoiceJpegOfScreenshot", "BM_CjpegOfPpm", bench::time_at_most(3));
LUMO_COMPARE("BM_VoiceJpegEncodeInMemory", "BM_CjpegOfPpm", bench::time_at_most(3));

}  // namespace

}  // namespace lumo::voice::live
