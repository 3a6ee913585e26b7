#include "workspace/WorkspaceWatch.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "store/FolderMatch.h"
#include "store/ProjectFolders.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceRecords.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

namespace lumo::workspace {

namespace {

// Folders of a worktree whose changes never show in its changes list: build output, dependency
// and tool caches, and the worktree's own git entry.
constexpr std::array<std::string_view, 14> kIgnoredWorktreeFolders = {
    ".git",  "dist",  "venv",   "Pods",        "build",       ".next",        ".venv",
    "target", ".turbo", ".cache", ".svelte-kit", "__pycache__", "DerivedData", "node_modules"};

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

// The components of `path` below `root` (which holds it), as bytes.
std::vector<std::string> components_below(const std::filesystem::path& path, std::string_view root) {
  std::vector<std::string> parts;
  const std::optional<std::string> rest = platform::path_under_prefix(path_text(path), root);
  if (!rest) return parts;
  for (const auto& part : std::filesystem::path(*rest)) {
    std::string text = part.string();
    if (!text.empty()) parts.push_back(std::move(text));
  }
  return parts;
}

// Whether a change at these components of a common git folder bears on the worktrees: the
// current branch (HEAD, a worktree's HEAD), the refs and the packed refs; not the program's own
// "refs/lumo-*" and not git's lock files.
bool common_folder_change_counts(const std::vector<std::string>& parts) {
  const std::size_t n = parts.size();
  if (n == 0) return false;
  for (const std::string& part : parts)
    if (!base::is_valid_utf8(part)) return false;
  if (parts.back().size() >= 5 && parts.back().ends_with(".lock")) return false;
  if (n == 1) return parts[0] == "packed-refs" || parts[0] == "HEAD";
  if (parts[0] == "refs") return !parts[1].starts_with("lumo-");
  return n == 3 && parts[0] == "worktrees" && parts[2] == "HEAD";
}

}  // namespace

std::vector<WorkspaceChange> classify_git_path(const std::vector<store::WorkspaceRoot>& roots,
                                               const std::filesystem::path& path) {
  std::vector<WorkspaceChange> reports;
  const store::WorkspaceRoot* root = nullptr;
  for (const store::WorkspaceRoot& candidate : roots) {
    if (!platform::path_is_within(path_text(path), candidate.path)) continue;
    if (!root || candidate.path.size() >= root->path.size()) root = &candidate;
  }
  if (!root) return reports;
  const std::vector<std::string> parts = components_below(path, root->path);
  if (root->id) {
    for (const std::string& part : parts)
      if (std::ranges::find(kIgnoredWorktreeFolders, part) != kIgnoredWorktreeFolders.end()) return reports;
    reports.push_back({root->folder, *root->id});
    return reports;
  }
  if (!common_folder_change_counts(parts)) return reports;
  for (auto& [folder, id] : store::workspace_pairs_of_project(roots, root->folder))
    reports.push_back({std::move(folder), std::move(id)});
  return reports;
}

std::optional<std::string> git_common_dir(store::Watch& watch, const GitRunner& git, std::string_view project_folder) {
  // Held across the git run, so concurrent rebuilds ask git once per project.
  return watch.git_common_dirs.with([&](std::map<std::string, std::optional<std::string>>& cache) {
    auto found = cache.find(std::string(project_folder));
    if (found != cache.end()) return found->second;
    std::optional<std::string> dir;
    const std::filesystem::path project(project_folder);
    if (auto answer = git.run_git_path(project, {"rev-parse", "--git-common-dir"});
        answer && !answer->empty()) {
      std::filesystem::path path(*answer);
      if (!path.is_absolute()) path = project / path;
      if (auto canonical = platform::canonical_path(path)) dir = path_text(*canonical);
    }
    cache.emplace(std::string(project_folder), dir);
    return dir;
  });
}

std::vector<store::WorkspaceRoot> plan_workspace_roots(store::Watch& watch, const GitRunner& git,
                                                       const platform::DataFolder& data) {
  std::vector<store::WorkspaceRoot> roots;
  std::set<std::string> taken;
  for (const std::string& folder : store::known_project_folders(data)) {
    for (const records::Workspace& workspace : list_workspaces(git, data, folder)) {
      if (workspace.state == "archived") continue;
      auto canonical = platform::canonical_path(std::filesystem::path(workspace.directory));
      if (!canonical) continue;
      std::string path = path_text(*canonical);
      if (taken.insert(path).second) roots.push_back({std::move(path), folder, workspace.id});
    }
    if (auto common = git_common_dir(watch, git, folder); common && taken.insert(*common).second)
      roots.push_back({*common, folder, std::nullopt});
  }
  return roots;
}

RootChanges replace_workspace_roots(store::Watch& watch, std::vector<store::WorkspaceRoot> roots) {
  std::set<std::filesystem::path> old_paths;
  std::set<std::filesystem::path> new_paths;
  watch.workspace_roots->with([&](std::vector<store::WorkspaceRoot>& list) {
    for (const store::WorkspaceRoot& root : list) old_paths.insert(root.path);
    for (const store::WorkspaceRoot& root : roots) new_paths.insert(root.path);
    list = std::move(roots);
  });
  RootChanges changes;
  std::ranges::set_difference(old_paths, new_paths, std::back_inserter(changes.removed));
  std::ranges::set_difference(new_paths, old_paths, std::back_inserter(changes.added));
  return changes;
}

void watch_git_common_dirs(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data) {
  // One plan at a time, each applied before the next is made: a plan made from an older list of
  // projects never replaces a newer one.
  std::lock_guard planning(watch.workspace_planning);
  // Before the watcher starts nothing is followed, and the roots stay as they are: its start plans
  // them and watches every one (a project made active before that was never watched).
  if (!watch.workspace_watcher.with([](platform::FolderWatcher* watcher) { return watcher != nullptr; }))
    return;
  const RootChanges changes = replace_workspace_roots(watch, plan_workspace_roots(watch, git, data));
  watch.workspace_watcher.with([&](platform::FolderWatcher* watcher) {
    if (!watcher) return;
    // A folder gone already needs no unwatching.
    for (const auto& path : changes.removed) (void)watcher->unwatch(path);
    // A folder that can't be watched is read again at the next rescan.
    for (const auto& path : changes.added) (void)watcher->watch(path, platform::Recursive::Yes);
  });
}

std::vector<WorkspaceChange> classify_git_paths(const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                                                const std::vector<std::filesystem::path>& paths) {
  return roots.with([&](const std::vector<store::WorkspaceRoot>& list) {
    std::vector<WorkspaceChange> reports;
    for (const std::filesystem::path& path : paths)
      for (WorkspaceChange& report : classify_git_path(list, path)) reports.push_back(std::move(report));
    return reports;
  });
}

}  // namespace lumo::workspace
