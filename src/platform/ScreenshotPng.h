// Screenshots as PNG files: captured pixels (blue, green, red, unused) encoded as 8-bit RGB PNG,
// and the file written whole or not at all.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/Desktop.h"

#include <filesystem>
#include <string>

namespace lumo::platform {

// The image as PNG bytes: 8 bits per channel, RGB, the fourth byte of each pixel dropped. An
// error when the image is empty or its buffer is not width x height x 4 bytes (a torn capture is
// never written as a picture).
Result<std::string> encode_screenshot_png(const CapturedImage& image);

// Writes PNG bytes to `path`, making its missing folders ("screenshots folder: <why>"); the file
// is replaced whole through a temporary file beside it, so a failed write ("saving the
// screenshot: <why>") leaves no partial PNG and an older file of that name as it was.
Result<void> write_screenshot_png(const std::filesystem::path& path, std::string png, base::Clock& clock,
                                  base::Logger& log);

}  // namespace lumo::platform
