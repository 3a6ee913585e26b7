// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Whole-file helpers for fixtures.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);
// A script others can run (mode 0755), with the folders above it made first.
void make_executable(const std::filesystem::path& path, std::string_view text = "#!/bin/sh\n");
// The names in a folder, sorted.
std::vector<std::string> list_names(const std::filesystem::path& folder);

}  // namespace lumo::testing
