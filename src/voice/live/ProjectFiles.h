// The project's own files for the spoken-name vocabulary: git's list of tracked and untracked
// (not ignored) files, or, where git can't give one, a bounded walk of the project folder that
// skips hidden entries and the usual build and dependency folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::voice::live {

// The walk's bounds: folders below this level are not entered (the project folder is level 0),
// and no further folder is read once the list holds this many files.
inline constexpr int kWalkMaxDepth = 4;
inline constexpr std::size_t kWalkMaxFiles = 20'000;

// Adds every file under `folder` to `files` as its path relative to `root`, with forward slashes.
// Entries whose name begins with "." and those named "dist", "venv", "build", "target",
// "__pycache__" or "node_modules" are skipped. A link is followed only when what it points at
// lies inside `root`, so the walk never leaves the project. Never fails: what can't be read is
// left out. `depth` is the level of `folder`; `root` is taken as it comes (the caller makes it
// canonical once, see project_files).
void walk_project_files(const std::filesystem::path& folder, const std::filesystem::path& root, int depth,
                        std::vector<std::string>& files);

// The project's files, relative to `folder`: the first kWalkMaxFiles of git's list ("ls-files
// --cached --others --exclude-standard -z"), else, when git can't run there, fails or lists
// nothing, the walk above.
std::vector<std::string> project_files(const workspace::GitRunner& git, const std::filesystem::path& folder);

}  // namespace lumo::voice::live
