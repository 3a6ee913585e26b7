#include "workspace/GitFolders.h"

#include "base/Text.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;

fs::path common_git_dir(const fs::path& git_dir) {
  std::ifstream file(git_dir / "commondir");
  std::string line;
  if (!file || !std::getline(file, line) || base::trim(line).empty()) return git_dir;
  fs::path named(std::string(base::trim(line)));
  return named.is_absolute() ? named : (git_dir / named).lexically_normal();
}

std::optional<fs::path> top_git_dir(const fs::path& top) {
  const fs::path dot_git = top / ".git";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dot_git, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(status)) return dot_git;
  if (!fs::is_regular_file(status)) return std::nullopt;
  std::ifstream file(dot_git, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file && !file.eof()) return std::nullopt;
  const std::string_view line = base::trim(text);
  if (!line.starts_with("gitdir:")) return std::nullopt;
  const fs::path named(std::string(base::trim(line.substr(7))));
  if (named.empty()) return std::nullopt;
  return named.is_absolute() ? named.lexically_normal() : (top / named).lexically_normal();
}

}  // namespace lumo::workspace
