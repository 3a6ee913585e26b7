// A program the tests start by its name, found as a shell would: the first in the folders of PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo::testing {

// The tests' own PATH, for the children they start; the system's folders without one.
inline std::string search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// The first `name` in PATH's folders, else /usr/bin/<name>. A folder this user may not look into
// (root's own, on a PATH kept from root) is passed over.
inline std::filesystem::path program_on_path(std::string_view name) {
  std::stringstream folders(search_path());
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::filesystem::path("/usr/bin") / name;
}

}  // namespace lumo::testing
