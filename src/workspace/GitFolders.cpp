#include "workspace/GitFolders.h"

#include "base/Text.h"

#include <fstream>
#include <string>

namespace lumo::workspace {

namespace fs = std::filesystem;

fs::path common_git_dir(const fs::path& git_dir) {
  std::ifstream file(git_dir / "commondir");
  std::string line;
  if (!file || !std::getline(file, line) || base::trim(line).empty()) return git_dir;
  fs::path named(std::string(base::trim(line)));
  return named.is_absolute() ? named : (git_dir / named).lexically_normal();
}

}  // namespace lumo::workspace
