// The asset scope: which files on the user's disk the pages may load through the asset protocol
// (attachment thumbnails, screenshots, pasted images). It starts from the configured patterns and
// only grows while the program runs.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::config {

class AssetScope {
 public:
  // The configured patterns with "$HOME" replaced by `home`.
  explicit AssetScope(const std::filesystem::path& home);

  // True when `path` (absolute; the caller resolves links first) matches a pattern of the scope.
  // Paths with "." or ".." components are refused.
  bool allows(const std::filesystem::path& path) const;

  // Adds everything under `folder` (absolute) to the scope. Nothing is ever removed.
  void widen(const std::filesystem::path& folder);

  // Glob match of whole paths: "*" matches within one component, "**" any number of components.
  static bool matches(std::string_view pattern, std::string_view path);

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_patterns;
};

}  // namespace lumo::config
