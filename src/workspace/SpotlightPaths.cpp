/*
 * Turns git's NUL-separated path listings into sorted sets and combines them with set arithmetic
 * or with looks at the disk. git_path_set runs the command and does the splitting, and the other
 * queries reach git through it. A failing git call ends the query with its error, so no partial
 * set is returned.
 */
#include "workspace/SpotlightPaths.h"

#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"

#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

enum class Blocks { No, Yes };

// Whether what is at `path` (links not followed) stands where the checkout wants a file: a file,
// a link (also one to a folder), or, when `full_folder` counts, a folder with entries.
Blocks blocks_at(const fs::path& path, bool full_folder, bool& exists) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A failed lookup counts as nothing there. So does a path below a regular file, which is why
  // root_paths_in_the_way goes on to look at the ancestors.
  exists = !ec && status.type() != fs::file_type::not_found;
  if (!exists) return Blocks::No;
  if (status.type() != fs::file_type::directory) return Blocks::Yes;
  if (!full_folder) return Blocks::No;
  fs::directory_iterator entries(path, ec);
  if (ec) return Blocks::No;  // a folder that can't be listed isn't counted
  return entries != fs::directory_iterator() ? Blocks::Yes : Blocks::No;
}

}  // namespace

Result<std::set<std::string>> git_path_set(const GitRunner& git, const fs::path& top, const GitArgv& args) {
  std::string output = TRY(git.run_git_bytes(top, args));
  std::set<std::string> paths;
  // The fields are views into the output, so the set stores copies that outlive it.
  for (std::string_view field : nul_fields(output))
    if (!field.empty()) paths.emplace(field);
  return paths;
}

Result<std::set<std::string>> tree_paths(const GitRunner& git, const fs::path& top, std::string_view revision) {
  return git_path_set(git, top, GitArgs({"ls-tree", "-r", "-z", "--name-only", "--full-tree"}).revision(revision));
}

Result<std::vector<std::string>> paths_not_in_commit(const GitRunner& git, const fs::path& top,
                                                     std::string_view base, const std::vector<std::string>& others) {
  const std::set<std::string> in_base = TRY(tree_paths(git, top, base));
  // With a and b in the base, and others holding {a, c} and {c, d}, the result is c, d: the set
  // drops the repeat and sorts.
  std::set<std::string> result;
  for (const auto& other : others)
    for (auto& path : TRY(tree_paths(git, top, other)))
      if (!in_base.contains(path)) result.insert(path);
  return std::vector<std::string>(result.begin(), result.end());
}

Result<std::set<std::string>> paths_differing_from(const GitRunner& git, const fs::path& top,
                                                   const std::set<std::string>& paths, std::string_view revision) {
  GitArgv diff = git_diff_prefix();
  diff.insert(diff.end(), {"--name-only", "--end-of-options", std::string(revision), "--"});
  const std::set<std::string> changed = TRY(git_path_set(git, top, diff));
  const std::set<std::string> tree = TRY(tree_paths(git, top, revision));
  std::set<std::string> differing;
  // The diff alone isn't enough, because git doesn't list untracked files there. With a.txt
  // edited, b.txt unchanged and new.txt unknown to the revision, asking about all three gives
  // a.txt and new.txt.
  for (const auto& path : paths)
    if (changed.contains(path) || !tree.contains(path)) differing.insert(path);
  return differing;
}

Result<std::vector<std::string>> root_paths_in_the_way(const GitRunner& git, const fs::path& top,
                                                       std::string_view snapshot) {
  // With rename detection on, a file moved to a new path would count as a rename and the A filter
  // would drop it.
  GitArgs added({"diff-tree", "-r", "-z", "--name-only", "--no-renames", "--diff-filter=A"});
  added.revision("HEAD").revision(snapshot);
  const std::set<std::string> paths = TRY(git_path_set(git, top, added));
  std::set<std::string> in_the_way;
  for (const auto& path : paths) {
    bool exists = false;
    if (blocks_at(top / path, /*full_folder=*/true, exists) == Blocks::Yes) {
      in_the_way.insert(path);
      continue;
    }
    if (exists) continue;
    // Nothing at the path itself: a file or link in place of one of its folders is in the way.
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      // For "a/b/c.txt" this tries "a/b", then "a". The slash > 0 condition keeps the ancestor
      // from being empty and slash - 1 from wrapping around.
      const std::string ancestor = path.substr(0, slash);
      bool ancestor_exists = false;
      if (blocks_at(top / ancestor, /*full_folder=*/false, ancestor_exists) == Blocks::Yes)
        in_the_way.insert(ancestor);
    }
  }
  return std::vector<std::string>(in_the_way.begin(), in_the_way.end());
}

}  // namespace lumo::workspace
