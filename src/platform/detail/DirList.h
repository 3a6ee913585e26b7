// Listing a folder without exceptions: entries that can't be read end the listing quietly.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace lumo::platform::detail {

// The entries read until the listing ended ("." and ".." left out, in the order the system gives
// them); `error` tells why it ended early.
inline std::vector<std::filesystem::directory_entry> list_dir(const std::filesystem::path& folder,
                                                              std::error_code& error) {
  std::vector<std::filesystem::directory_entry> entries;
  error.clear();
  std::filesystem::directory_iterator it(folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  return entries;
}

inline std::vector<std::filesystem::directory_entry> list_dir(const std::filesystem::path& folder) {
  std::error_code error;
  return list_dir(folder, error);
}

}  // namespace lumo::platform::detail
