// Listing a folder without exceptions: entries that can't be read end the listing quietly.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace lumo::platform::detail {

inline std::vector<std::filesystem::directory_entry> list_dir(const std::filesystem::path& folder) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  return entries;
}

}  // namespace lumo::platform::detail
