// The project's own files for the spoken-name vocabulary: git's list of tracked and untracked
// (not ignored) files, or, where git can't give one, a bounded walk of the project folder that
// skips hidden entries and the usual build and dependency folders.
#pragma once

#include "base/Clock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::voice::live {

// The walk's bounds: folders below this level are not entered (the project folder is level 0),
// no further folder is read once the list holds this many files, and a walk that has not ended
// after kWalkTimeLimit stops where it is.
inline constexpr int kWalkMaxDepth = 4;
inline constexpr std::size_t kWalkMaxFiles = 20'000;
inline constexpr std::chrono::seconds kWalkTimeLimit{5};

// What ends a walk early, looked at before every entry: the program quitting, or the walk's time
// running out (`deadline` on `clock`). Either may be left out.
struct WalkStop {
  const std::atomic<bool>* quitting = nullptr;
  const base::Clock* clock = nullptr;
  base::MonoTime deadline{};

  bool reached() const { return (quitting && quitting->load()) || (clock && clock->mono_now() >= deadline); }
};

// Adds every file under `folder` to `files` as its path relative to `root`, with forward slashes.
// Entries whose name begins with "." and those named "dist", "venv", "build", "target",
// "__pycache__" or "node_modules" are skipped. A link to a folder is never walked, so links can't
// make the walk go round; a link to a file is listed only when the file lies inside `root`, so
// nothing outside the project is ever read through it. Never fails: what can't be read is left
// out. `depth` is the level of `folder`; `root` is taken as it comes (the caller makes it
// canonical once, see project_files).
void walk_project_files(const std::filesystem::path& folder, const std::filesystem::path& root, int depth,
                        std::vector<std::string>& files, const WalkStop& stop = {});

// The project's files, relative to `folder`: the first kWalkMaxFiles of git's list ("ls-files
// --cached --others --exclude-standard -z"), else, when git can't run there, fails or lists
// nothing, the walk above.
std::vector<std::string> project_files(const workspace::GitRunner& git, const std::filesystem::path& folder,
                                       const WalkStop& stop = {});

// Whether the file at `path` (relative to `root`, canonical) is inside `root` once every link on
// the way is followed; false for a path that can't be resolved.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace lumo::voice::live
