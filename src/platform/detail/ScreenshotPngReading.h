// The screenshot's PNG read back as RGB pixels for the voice's JPEG, through libpng, whose header
// stays in the .cpp.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumo::platform::detail {

// An image as 3 bytes a pixel (red, green, blue), rows top down.
struct RgbImage {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A PNG file's bytes decoded to RGB, 8 bits a sample: palettes, low bit depths and transparency
// expanded, 16-bit samples cut to 8. Errors: "png: <decoder's words>", "png: palette not
// expanded", "png: unknown colour type <n>", "png: empty or short image".
Result<RgbImage> read_png_rgb(const std::string& bytes);

// Decoded pixels as 3-byte RGB: grey repeated, and the alpha byte dropped (never blended).
std::vector<std::uint8_t> grey_to_rgb(std::span<const std::uint8_t> grey);
std::vector<std::uint8_t> grey_alpha_to_rgb(std::span<const std::uint8_t> grey_alpha);
std::vector<std::uint8_t> rgba_to_rgb(std::span<const std::uint8_t> rgba);

}  // namespace lumo::platform::detail
