// The pictures on the user's disk that the pages may load (attachment thumbnails, pasted images,
// screenshots): "/asset/<the file's absolute path as one percent-encoded segment>" under the page
// prefix. Only image files inside the asset scope are served, after every link in the path is
// resolved, never from a refused folder (the agents' accounts) and never past a size cap.
#pragma once

#include "shell/detail/PageAnswers.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lumo::config {
class AssetScope;
}

namespace lumo::shell::detail {

// The path prefix of the route, under the page prefix.
inline constexpr std::string_view kAssetRoute = "/asset/";

struct AssetFileRules {
  // Without a scope no file is served.
  const config::AssetScope* scope = nullptr;
  // Folders (absolute, links resolved) that nothing is served from, whatever the scope says.
  std::vector<std::filesystem::path> refused;
  std::uint64_t size_limit = 32ull * 1024 * 1024;
};

// The answer for "/asset/<encoded>": 200 with the picture, or 404 for anything that is not an
// image file the rules allow (the reason goes to the log when one is given, never to the page).
PageAnswer answer_asset_file(std::string_view encoded, const AssetFileRules& rules, base::Logger* log);

// The content type of an image by its first bytes; empty when they are no image type served here.
std::string_view sniff_image_type(std::string_view head);

}  // namespace lumo::shell::detail
