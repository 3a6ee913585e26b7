/*
 * Turns a PNG held in memory into packed RGB in two steps: libpng decodes it into a scratch
 * struct, and the channel layout it ends up with then picks the conversion to three bytes a pixel.
 * The decoder, its error handler and the conversion share that struct, which is how a message from
 * deep inside libpng reaches the caller. libpng's failures leave by a long jump and become
 * ordinary error results at the edge of the decoder. The conversions tolerate short input, and a
 * size check after them refuses it.
 */
#include "platform/detail/ScreenshotPngReading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <png.h>
#include <utility>

namespace lumo::platform::detail {

namespace {

// A PNG decoded to 8 bits a sample with palettes, low bit depths and transparency expanded.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  std::vector<std::uint8_t> pixels;
  // Pointers into `pixels`, one a row; resizing `pixels` after they are set would leave them
  // dangling.
  std::vector<png_bytep> rows;
  std::string error;
};

// The read position over the caller's string, which is held by reference and must outlive the
// decoding.
struct PngBytes {
  const std::string& bytes;
  std::size_t at = 0;
};

// Decoded pixels past this many bytes are refused: no screenshot comes near it.
constexpr std::size_t kMaxDecodedBytes = std::size_t(1) << 30;

// libpng requires that this handler never returns. The message is stored first, because the jump
// lands in decode_png(), which only returns false.
void png_failed(png_structp png, png_const_charp message) {
  auto* decoded = static_cast<DecodedPng*>(png_get_error_ptr(png));
  decoded->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings do not fail the decoding; passing this handler also keeps libpng from printing them.
void png_warned(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngBytes*>(png_get_io_ptr(png));
  // `at` never passes the end, so the subtraction can't wrap: with 100 bytes, 96 read and 8 asked
  // for, 4 < 8 fails.
  if (source->bytes.size() - source->at < length) png_error(png, "truncated data");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

// libpng reports failures by jumping back to the setjmp below: nothing in this frame that lives
// across it changes after it is set, and everything it fills is owned by `decoded`.
bool decode_png(PngBytes& source, DecodedPng& decoded) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoded, png_failed, png_warned);
  if (!png) {
    decoded.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    decoded.error = "out of memory";
    return false;
  }
  // Returns 0 when first called; a failure in any later libpng call comes back here with 1.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, png_read_bytes);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  (void)png_set_interlace_handling(png);  // the number of passes; png_read_image makes them all
  // Applies the transformations requested above to the header's values; the colour type and row
  // size read below describe the expanded output, not the file.
  png_read_update_info(png, info);
  decoded.width = png_get_image_width(png, info);
  decoded.height = png_get_image_height(png, info);
  decoded.color_type = png_get_color_type(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // Dividing the limit avoids overflow in row_bytes * height: with 1,024 rows, a row may take up
  // to 1,048,576 bytes.
  if (decoded.height != 0 && row_bytes > kMaxDecodedBytes / decoded.height)
    png_error(png, "image buffer too large");
  decoded.pixels.resize(row_bytes * decoded.height);
  decoded.rows.resize(decoded.height);
  for (std::size_t y = 0; y < decoded.height; ++y)
    decoded.rows[y] = decoded.pixels.data() + y * row_bytes;
  png_read_image(png, decoded.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Each slice is capped at the bytes present, so a short buffer yields a short `rgb` rather than a
// read past the end, and the final check rejects it. A 2 x 2 grey image with alpha has 8 bytes and
// gives 12.
Result<std::vector<std::uint8_t>> to_rgb(DecodedPng& decoded) {
  const std::size_t pixels = static_cast<std::size_t>(decoded.width) * decoded.height;
  std::vector<std::uint8_t> rgb;
  switch (decoded.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      rgb = grey_to_rgb(std::span(decoded.pixels).first(std::min(decoded.pixels.size(), pixels)));
      break;
    case PNG_COLOR_TYPE_RGB:
      rgb.assign(decoded.pixels.begin(),
                 decoded.pixels.begin() + std::min(decoded.pixels.size(), pixels * 3));
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // png_set_expand turns palettes into RGB, so this type is not expected here.
      return Error("png: palette not expanded");
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      rgb = grey_alpha_to_rgb(std::span(decoded.pixels).first(std::min(decoded.pixels.size(), pixels * 2)));
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      rgb = rgba_to_rgb(std::span(decoded.pixels).first(std::min(decoded.pixels.size(), pixels * 4)));
      break;
    default:
      return Error(fmt::format("png: unknown colour type {}", decoded.color_type));
  }
  if (decoded.width == 0 || decoded.height == 0 || rgb.size() != pixels * 3)
    return Error("png: empty or short image");
  return rgb;
}

}  // namespace

Result<RgbImage> read_png_rgb(const std::string& bytes) {
  PngBytes source{bytes};
  DecodedPng decoded;
  if (!decode_png(source, decoded)) return Error(fmt::format("png: {}", decoded.error));
  std::vector<std::uint8_t> rgb = TRY(to_rgb(decoded));
  return RgbImage{std::move(rgb), decoded.width, decoded.height};
}

std::vector<std::uint8_t> grey_to_rgb(std::span<const std::uint8_t> grey) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(grey.size() * 3);
  for (std::uint8_t g : grey)
    rgb.insert(rgb.end(), {g, g, g});
  return rgb;
}

std::vector<std::uint8_t> grey_alpha_to_rgb(std::span<const std::uint8_t> grey_alpha) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(grey_alpha.size() / 2 * 3);
  // The bound skips an incomplete last pair: 5 bytes give two pixels.
  for (std::size_t i = 0; i + 1 < grey_alpha.size(); i += 2)
    rgb.insert(rgb.end(), {grey_alpha[i], grey_alpha[i], grey_alpha[i]});
  return rgb;
}

std::vector<std::uint8_t> rgba_to_rgb(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // Likewise a partial last pixel is skipped: 10 bytes give two pixels, 6 bytes of RGB.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

}  // namespace lumo::platform::detail
