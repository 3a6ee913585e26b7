// The voice's JPEG of a 3840x2160 screenshot (a screen-like picture: gradients, flat panels and
// fine detail), each beside a peer that does the same work the plain way, in the same run, at
// the same quality (75) and chroma subsampling (4:2:0). Aim: at most 3 times the peer's time.
// - the encoder alone on a picture already at the voice's size (1568x882), against libjpeg-turbo's
//   cjpeg encoding the same picture from a PPM, as a program run the plain way;
// - the encoder on the decoded screenshot in memory (scaled to 1568x882, then encoded), against
//   the same cjpeg of the output size, and against gdk-pixbuf scaling the same picture with its
//   box filter (area averaging, GDK_INTERP_TILES) and saving it as JPEG into memory;
// - the whole conversion of the PNG file to the voice's JPEG file (read, decode with libpng,
//   scale, encode, write), against gdk-pixbuf doing the same: the PNG loaded, scaled the same
//   way and saved as a JPEG file.
#include "PeerProgram.h"
#include "Peers.h"
#include "TempDir.h"
#include "platform/ScreenshotJpeg.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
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
constexpr std::uint32_t kVoiceWidth = 1568;
constexpr std::uint32_t kVoiceHeight = 882;

// A desktop-like picture at any size: a gradient wallpaper, two flat windows, and a block of fine
// "text", laid out in proportion to the 3840x2160 screen.
std::vector<std::uint8_t> screen_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  std::uint32_t noise = 12345;
  const double sx = double(kWidth) / width, sy = double(kHeight) / height;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      const double fx = x * sx, fy = y * sy;
      p[0] = std::uint8_t(x * 255 / width);
      p[1] = std::uint8_t(y * 255 / height);
      p[2] = std::uint8_t(128 + 100 * std::sin(fx / 200.0));
      if (fx > 200 && fx < 1800 && fy > 150 && fy < 1900) p[0] = p[1] = p[2] = 245;
      if (fx > 2000 && fx < 3700 && fy > 300 && fy < 2000) {
        p[0] = 30, p[1] = 32, p[2] = 40;
        noise = noise * 1664525u + 1013904223u;
        if (int(fy / 18) % 2 == 0 && (noise >> 28) < 5) p[0] = p[1] = p[2] = 220;
      }
    }
  return rgb;
}

void write_ppm(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb, std::uint32_t width,
               std::uint32_t height) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fprintf(out, "P6\n%u %u\n255\n", width, height);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  std::fclose(out);
}

struct Files {
  testing::TempDir dir;
  std::vector<std::uint8_t> rgb = screen_picture(kWidth, kHeight);
  std::vector<std::uint8_t> voice_rgb = screen_picture(kVoiceWidth, kVoiceHeight);
  std::filesystem::path png = dir / "screen.png";
  std::filesystem::path voice_ppm = dir / "voice.ppm";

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
    write_ppm(voice_ppm, voice_rgb, kVoiceWidth, kVoiceHeight);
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

void BM_VoiceJpegEncodeAtVoiceSize(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(encode_voice_jpeg(f.voice_rgb, kVoiceWidth, kVoiceHeight));
}
BENCHMARK(BM_VoiceJpegEncodeAtVoiceSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the encoder: cjpeg started directly (no shell) on the PPM of the voice's size, its
// output to a file.
void BM_CjpegAtVoiceSize(benchmark::State& state) {
  Files& f = files();
  const std::string out = (f.dir / "voice.cjpeg.jpg").string();
  const std::string in = f.voice_ppm.string();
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
BENCHMARK(BM_CjpegAtVoiceSize)->Unit(benchmark::kMillisecond)->UseRealTime();

GdkPixbuf* scaled_pixbuf(GdkPixbuf* source) {
  return gdk_pixbuf_scale_simple(source, kVoiceWidth, kVoiceHeight, GDK_INTERP_TILES);
}

// The peer of the in-memory encoder: the decoded screenshot scaled by gdk-pixbuf's box filter and
// saved as a JPEG into memory.
void BM_PixbufScaleAndEncode(benchmark::State& state) {
  Files& f = files();
  GdkPixbuf* source = gdk_pixbuf_new_from_data(f.rgb.data(), GDK_COLORSPACE_RGB, false, 8, kWidth, kHeight,
                                               int(kWidth * 3), nullptr, nullptr);
  for (auto _ : state) {
    GdkPixbuf* scaled = scaled_pixbuf(source);
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(scaled, &bytes, &size, "jpeg", &error, "quality", "75", nullptr)) {
      state.SkipWithError(error ? error->message : "gdk-pixbuf saved no JPEG");
      g_clear_error(&error);
      g_object_unref(scaled);
      break;
    }
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
    g_object_unref(scaled);
  }
  g_object_unref(source);
}
BENCHMARK(BM_PixbufScaleAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the whole conversion: the PNG file loaded by gdk-pixbuf (libpng), scaled the same
// way and saved as a JPEG file.
void BM_PixbufPngToJpegFile(benchmark::State& state) {
  Files& f = files();
  const std::string out = (f.dir / "screen.pixbuf.jpg").string();
  for (auto _ : state) {
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(f.png.c_str(), &error);
    if (!source) {
      state.SkipWithError(error ? error->message : "gdk-pixbuf read no PNG");
      g_clear_error(&error);
      break;
    }
    GdkPixbuf* scaled = scaled_pixbuf(source);
    const bool saved = gdk_pixbuf_save(scaled, out.c_str(), "jpeg", &error, "quality", "75", nullptr);
    g_object_unref(scaled);
    g_object_unref(source);
    if (!saved) {
      state.SkipWithError(error ? error->message : "gdk-pixbuf saved no JPEG");
      g_clear_error(&error);
      break;
    }
  }
}
BENCHMARK(BM_PixbufPngToJpegFile)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_VoiceJpegEncodeAtVoiceSize", "BM_CjpegAtVoiceSize", bench::time_at_most(3));
LUMO_COMPARE("BM_VoiceJpegEncodeInMemory", "BM_CjpegAtVoiceSize", bench::time_at_most(3));
LUMO_COMPARE("BM_VoiceJpegEncodeInMemory", "BM_PixbufScaleAndEncode", bench::time_at_most(3));
LUMO_COMPARE("BM_VoiceJpegOfScreenshot", "BM_PixbufPngToJpegFile", bench::time_at_most(3));

}  // namespace

}  // namespace lumo::voice::live
