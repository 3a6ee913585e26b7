/*
 * Turns captured pixels into PNG bytes in memory and, as a separate step, puts such bytes on disk.
 * Encoding checks the buffer against the image's dimensions, repacks it to three bytes a pixel and
 * hands it to libpng's simplified API. Writing creates the parent folder first, then passes the
 * bytes to the atomic file writer; it doesn't check that they are a PNG.
 */
#include "platform/ScreenshotPng.h"

#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace lumo::platform {

Result<std::string> encode_screenshot_png(const CapturedImage& image) {
  if (image.width <= 0 || image.height <= 0)
    return Error(fmt::format("The screenshot is empty ({}x{} pixels).", image.width, image.height));
  // Widened before multiplying, so the product isn't computed in int. 1920x1080 gives 2073600
  // pixels: 8294400 bytes expected in, 6220800 in the RGB buffer. The loop below relies on the
  // size check, as it reads four bytes for each pixel unchecked.
  const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
  if (image.pixels.size() != count * 4)
    return Error(fmt::format("The screenshot's pixels are {} bytes, not the {} of {}x{} pixels.", image.pixels.size(),
                             count * 4, image.width, image.height));

  std::vector<std::uint8_t> rgb(count * 3);
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_RGB;
  // Faster filtering and compression: a screenshot is written while the user waits for it.
  png.flags = PNG_IMAGE_FLAG_FAST;
  // Room for the worst case, so that one pass encodes it.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::string bytes(size, '\0');
  const png_int_32 stride = png_int_32(image.width) * 3;
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb.data(), stride, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return Error(fmt::format("The screenshot could not be encoded as PNG: {}", why));
  }
  // libpng took `size` as the buffer's capacity and set it to the bytes written; the unused tail
  // must go.
  bytes.resize(size);
  return bytes;
}

Result<void> write_screenshot_png(const std::filesystem::path& path, std::string png, base::Clock& clock,
                                  base::Logger& log) {
  // A bare file name has no parent, so there is no folder to make.
  if (path.has_parent_path()) {
    if (auto made = create_dirs(path.parent_path()); !made)
      return made.error().with_context("screenshots folder");
  }
  if (auto written = write_file_atomic(path, std::move(png), WriteAccess::Private, Durability::Buffered, clock, log);
      !written)
    return written.error().with_context("saving the screenshot");
  return {};
}

}  // namespace lumo::platform
