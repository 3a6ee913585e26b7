/*
 * Decides whether a list of changed paths can replace a walk of the whole work tree. It keeps the
 * last walk of each index in a table for the process, stamps the ignore files so that two walks
 * can be compared, and turns changed paths into pathspecs. Wherever the answer is uncertain the
 * functions give none.
 */
#include "snapshot/detail/IndexWalks.h"

#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "workspace/GitFolders.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

namespace {

// Paths on a status command line at most; more, and the whole tree is walked.
constexpr std::size_t kWatchedPathLimit = 1000;

// `mutex` guards `by_index`; both functions that use the table hold it for the whole access.
struct IndexWalkTable {
  std::mutex mutex;
  std::map<fs::path, IndexWalk> by_index;
};

IndexWalkTable& index_walk_table() {
  static IndexWalkTable kept;
  return kept;
}

}  // namespace

void note_index_walk(const fs::path& index, IndexWalk walk) {
  IndexWalkTable& all = index_walk_table();
  std::lock_guard lock(all.mutex);
  // A newer walk replaces the one noted before for the same index path.
  all.by_index[index] = std::move(walk);
}

std::optional<IndexWalk> last_index_walk(const fs::path& index) {
  IndexWalkTable& all = index_walk_table();
  std::lock_guard lock(all.mutex);
  auto found = all.by_index.find(index);
  if (found == all.by_index.end()) return std::nullopt;
  // Returns a copy, so the caller needs no lock and a later note can't change it.
  return found->second;
}

std::optional<std::string> ignore_files_stamp(const RepoLocation& location, const KnownSettings& known) {
  std::vector<fs::path> files = {location.git_dir / "info" / "exclude"};
  if (fs::path common = workspace::common_git_dir(location.git_dir); common != location.git_dir)
    files.push_back(common / "info" / "exclude");
  const std::optional<std::string> home = platform::env_value("HOME");
  // With HOME "/home/u", "~/x" becomes "/home/u/x". "~bob/x", a relative path, or "~/x" without
  // HOME gives none.
  if (known.excludes_file) {
    const std::string& named = *known.excludes_file;
    if (named.starts_with("~/") && home)
      files.push_back(fs::path(*home) / named.substr(2));
    else if (fs::path(named).is_absolute())
      files.push_back(named);
    else
      return std::nullopt;
  } else if (auto xdg = platform::env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    files.push_back(fs::path(*xdg) / "git" / "ignore");
  } else if (home) {
    files.push_back(fs::path(*home) / ".config" / "git" / "ignore");
  }
  std::string stamps;
  for (const fs::path& file : files) {
    std::optional<platform::PathStamp> stamp = platform::path_stamp(file);
    if (!stamp) return std::nullopt;
    // The path and `exists` are part of the text, so a file that appears later, or a setting that
    // names another file, changes the stamp as well.
    stamps += fmt::format("{}\n{} {} {} {} {} {}\n", file.string(), stamp->exists, stamp->device, stamp->inode,
                          stamp->size, stamp->mtime_ns, stamp->ctime_ns);
  }
  return stamps;
}

std::optional<std::vector<std::string>> watched_pathspecs(const workspace::WorkTreeChanges& changes) {
  const std::string top = changes.root.string();
  std::set<std::string> relative;
  for (const std::string& path : changes.paths) {
    const std::optional<std::string> below = platform::path_under_prefix(path, top);
    if (!below || below->empty()) return std::nullopt;
    bool first = true;
    for (std::string_view part : base::split(*below, '/')) {
      if (part == ".git" && first) break;  // git's own folder: status never lists it
      // "src/a.cpp" passes, and so does "sub/.gitmodules", since that name matters only at the
      // top. "lib/.git/HEAD" or any ".gitignore" makes the whole list unusable.
      if (part == ".git" || part == ".gitignore" || (first && part == ".gitmodules")) return std::nullopt;
      first = false;
    }
    if (below->starts_with(".git/") || *below == ".git") continue;
    relative.insert(*below);
    // Counts distinct paths: 1000 are accepted, the next one gives none.
    if (relative.size() > kWatchedPathLimit) return std::nullopt;
  }
  std::vector<std::string> specs;
  if (relative.empty()) specs.emplace_back(":(top,literal).git");
  // "literal" keeps characters such as "*" or "[" in a file name from acting as a pattern.
  for (const std::string& path : relative) specs.push_back(":(top,literal)" + path);
  return specs;
}

}  // namespace lumo::snapshot::detail
