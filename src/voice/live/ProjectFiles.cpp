#include "voice/live/ProjectFiles.h"

#include "base/Text.h"
#include "workspace/GitRunner.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace lumo::voice::live {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kSkippedNames = {"dist",  "venv",        "build",
                                                          "target", "__pycache__", "node_modules"};

bool skipped_name(std::string_view name) {
  return name.empty() || name.front() == '.' ||
         std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

// Whether `path` (canonical) is `root` (canonical) or lies under it.
bool inside(const fs::path& path, const fs::path& root) {
  auto [end_root, end_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end_root == root.end();
}

std::string lossy_text(const fs::path& path) {
  return base::to_valid_utf8(path.native());
}

}  // namespace

void walk_project_files(const fs::path& folder, const fs::path& root, int depth, std::vector<std::string>& files) {
  if (depth > kWalkMaxDepth || files.size() >= kWalkMaxFiles) return;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return;  // an unreadable folder contributes nothing
  for (const fs::directory_entry& entry : listing) {
    const std::string name = lossy_text(entry.path().filename());
    if (skipped_name(name)) continue;
    std::error_code kind_error;
    const bool link = entry.is_symlink(kind_error);
    if (kind_error) continue;
    if (link) {
      // A link is followed only into the project itself: what it points at must lie under root.
      std::error_code target_error;
      const fs::path target = fs::canonical(entry.path(), target_error);
      if (target_error || !inside(target, root)) continue;
    }
    const bool is_folder = entry.is_directory(kind_error);
    if (kind_error) continue;
    if (is_folder) {
      walk_project_files(entry.path(), root, depth + 1, files);
      continue;
    }
    const fs::path relative = entry.path().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::string text = lossy_text(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    files.push_back(std::move(text));
  }
}

std::vector<std::string> project_files(const workspace::GitRunner& git, const fs::path& folder) {
  if (auto listed =
          git.read_only().run_git_bytes(folder, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"})) {
    std::vector<std::string> files;
    for (std::string_view rest = *listed; !rest.empty() && files.size() < kWalkMaxFiles;) {
      const std::size_t end = rest.find('\0');
      const std::string_view one = rest.substr(0, end);
      if (!one.empty()) files.push_back(base::to_valid_utf8(one));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // A repository that lists nothing (nothing committed or added yet) is walked like a plain folder.
    if (!files.empty()) return files;
  }
  std::error_code error;
  fs::path root = fs::canonical(folder, error);
  if (error) root = folder;
  std::vector<std::string> files;
  walk_project_files(root, root, 0, files);
  return files;
}

}  // namespace lumo::voice::live
