// The pictures of the user's displays, for screenshots.
#pragma once

#include "base/Result.h"

#include <string>
#include <utility>
#include <vector>

namespace lumo::platform {

// Each captured display's number (from 1) with its image as PNG bytes: every display, or the one
// under the pointer only; or why nothing could be captured.
Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool all_displays);

}  // namespace lumo::platform
