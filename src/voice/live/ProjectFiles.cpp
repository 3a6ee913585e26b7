/*
 * Lists a project's files as paths relative to its folder. Git's own listing is preferred, because
 * it honours the ignore rules; when git gives no listing or an empty one, the folder is walked
 * instead, with depth and file limits and a fixed set of skipped names. Both routes check symbolic
 * links against the resolved project root, so that a link leading elsewhere is left out.
 */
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

// Applies to files as well as folders, with exact case: hidden entries and a plain file named
// "build" are skipped too.
bool skipped_name(std::string_view name) {
  return name.empty() || name.front() == '.' ||
         std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

// Whether `path` (canonical) is `root` (canonical) or lies under it.
bool inside(const fs::path& path, const fs::path& root) {
  // Compares whole path components, not characters, so "/work/app2" is not inside "/work/app". The
  // root itself counts as inside.
  auto [end_root, end_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end_root == root.end();
}

std::string lossy_text(const fs::path& path) {
  return base::to_valid_utf8(path.native());
}

}  // namespace

// `folder` must be `root` or a path built from it, since entries are made relative by comparing
// path text. Results are added to `files`, which the recursion shares, so the file limit counts
// the whole walk.
void walk_project_files(const fs::path& folder, const fs::path& root, int depth, std::vector<std::string>& files,
                        const WalkStop& stop) {
  if (depth > kWalkMaxDepth || files.size() >= kWalkMaxFiles) return;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return;  // an unreadable folder contributes nothing
  for (const fs::directory_entry& entry : listing) {
    if (stop.reached()) return;
    const std::string name = lossy_text(entry.path().filename());
    if (skipped_name(name)) continue;
    std::error_code kind_error;
    // Asks about the entry itself, while is_directory() follows a link to its target; together
    // they tell a linked folder from a real one.
    const bool link = entry.is_symlink(kind_error);
    if (kind_error) continue;
    const bool is_folder = entry.is_directory(kind_error);
    if (kind_error) continue;
    if (is_folder) {
      // A linked folder is the project again (a loop) or a place outside it: never walked.
      if (!link) walk_project_files(entry.path(), root, depth + 1, files, stop);
      continue;
    }
    // A linked file is listed under its own path in the project, not its target's, provided the
    // target resolves inside the root.
    if (link && !resolves_inside(root, entry.path().lexically_relative(root))) continue;
    const fs::path relative = entry.path().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::string text = lossy_text(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    files.push_back(std::move(text));
  }
}

// `root` must be canonical already, as the resolved target is compared with it component by
// component. A link whose target is missing can't be resolved and gives false.
bool resolves_inside(const fs::path& root, const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::canonical(root / path, error);
  return !error && inside(target, root);
}

std::vector<std::string> project_files(const workspace::GitRunner& git, const fs::path& folder, const WalkStop& stop) {
  // With -z the names end in NUL and aren't quoted, so spaces, line breaks and non-ASCII letters
  // arrive unchanged. Tracked files and untracked ones that aren't ignored are both listed.
  if (auto listed = git.read_only().run_git_bytes(folder, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"})) {
    std::vector<std::string> files;
    for (std::string_view rest = *listed; !rest.empty() && files.size() < kWalkMaxFiles;) {
      const std::size_t end = rest.find('\0');
      const std::string_view one = rest.substr(0, end);
      if (!one.empty()) files.push_back(base::to_valid_utf8(one));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // A committed link that leads out of the project is left out, as the walk leaves it out.
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (!error)
      std::erase_if(files, [&](const std::string& file) {
        std::error_code kind_error;
        // symlink_status() looks at the link itself; status() would follow it and never report a
        // link. Ordinary files skip the costlier resolving.
        return fs::is_symlink(fs::symlink_status(root / fs::path(file), kind_error)) &&
               !resolves_inside(root, fs::path(file));
      });
    // A repository that lists nothing (nothing committed or added yet) is walked like a plain folder.
    if (!files.empty()) return files;
  }
  std::error_code error;
  fs::path root = fs::canonical(folder, error);
  // A folder that can't be resolved is tried as given; if it can't be opened either, the walk
  // returns an empty list.
  if (error) root = folder;
  std::vector<std::string> files;
  walk_project_files(root, root, 0, files, stop);
  return files;
}

}  // namespace lumo::voice::live
