// PNG files for the voice JPEG's tests, written with libpng in any colour type and bit depth, and
// the decoding of a JPEG back to RGB with djpeg.
#pragma once

#include "ToolRun.h"

#include <png.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice::live::testpng {

struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  // The rows' bytes, packed as libpng takes them (big-endian 16-bit samples).
  std::vector<std::uint8_t> bytes;
  std::vector<png_color> palette;
  bool interlaced = false;
};

// Writes the PNG file; false when libpng refused.
inline bool write_png(const std::filesystem::path& path, const PngSpec& spec) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
      png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    png_write_info(png, info);
    const std::size_t row = spec.height ? spec.bytes.size() / spec.height : 0;
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < spec.height; ++y)
      rows.push_back(const_cast<png_bytep>(spec.bytes.data() + y * row));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

// An 8-bit RGB picture.
inline bool write_rgb_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& rgb) {
  return write_png(path, PngSpec{width, height, PNG_COLOR_TYPE_RGB, 8, rgb, {}, false});
}

struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The JPEG decoded by djpeg as a binary PPM (P6, 8 bits); none when djpeg fails or gives
// anything else (a greyscale PGM among them).
inline std::optional<Rgb> djpeg(const std::filesystem::path& jpeg) {
  const testing::ToolOutput out = testing::run_tool({"djpeg", "-pnm", jpeg.string()});
  if (!out.ok()) return std::nullopt;
  const std::string& ppm = out.out;
  if (!ppm.starts_with("P6")) return std::nullopt;
  std::size_t at = 2;
  auto number = [&]() -> std::uint32_t {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    std::uint32_t value = 0;
    while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at]))) value = value * 10 + (ppm[at++] - '0');
    return value;
  };
  Rgb image;
  image.width = number();
  image.height = number();
  if (number() != 255) return std::nullopt;
  ++at;  // the one white-space byte before the pixels
  const std::size_t size = std::size_t(image.width) * image.height * 3;
  if (ppm.size() - at != size) return std::nullopt;
  image.pixels.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.end());
  return image;
}

}  // namespace lumo::voice::live::testpng
