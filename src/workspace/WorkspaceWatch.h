// What the workspace watcher watches and which of its changes count: the worktree folders of
// every known project's live workspaces and each project's git common folder (which all its
// worktrees share), and the rule that turns a changed path into reports of the workspaces it
// concerns, leaving out build output, dependency folders, git's lock files and the program's own
// "refs/lumo-*" references.
//
// The roots and the common-folder cache live in the watch state (store::Watch): the watcher's
// handler classifies under the roots' lock, and whoever rebuilds the roots takes the cache's, the
// roots' and the slot's locks one after the other.
#pragma once

#include "platform/Forward.h"
#include "store/Watch.h"
#include "workspace/Forward.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// A report for the workspace consumer: this workspace of this project may have changed. Both
// texts empty: the rescan marker (change notices were lost). Equal reports merge while they wait.
struct WorkspaceChange {
  std::string folder;
  std::string id;

  bool is_rescan() const { return folder.empty() && id.empty(); }
  bool operator==(const WorkspaceChange&) const = default;
};

// The reports one changed path yields against the roots: the longest root that holds the path
// decides (a later root wins a tie). Below a worktree root, one report for it unless a component
// is an ignored folder name (".git", "node_modules", "dist", "build", ... compared exactly). Below
// a common folder root, for "HEAD", "packed-refs", "refs/..." (but not "refs/lumo-...") and
// "worktrees/<name>/HEAD", none for a name ending in ".lock", one report per worktree root of the
// same project, in list order; nothing for anything else there.
std::vector<WorkspaceChange> classify_git_path(const std::vector<store::WorkspaceRoot>& roots,
                                               const std::filesystem::path& path);

// The folders registered with the watcher that a rebuild of the roots takes away and adds.
struct RootChanges {
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> added;
};

// The project's git common folder, canonical: asked of git ("rev-parse --git-common-dir") the
// first time the project is looked up, then kept in the watch state, a failure as none, for good.
// The cache's lock is held across the git run, so concurrent lookups ask git once.
std::optional<std::string> git_common_dir(store::Watch& watch, const GitRunner& git, std::string_view project_folder);

// The roots for the known projects: per project, the canonical folder of each workspace that is
// not archived (in list_workspaces' order), then the project's common folder; a path already
// taken is left out, and so is a workspace whose folder can't be made canonical.
std::vector<store::WorkspaceRoot> plan_workspace_roots(store::Watch& watch, const GitRunner& git,
                                                       const platform::DataFolder& data);

// Replaces the watch state's roots whole; the paths of the old list missing from the new one, and
// the new ones missing from the old.
RootChanges replace_workspace_roots(store::Watch& watch, std::vector<store::WorkspaceRoot> roots);

// Rebuilds the roots for the known projects and brings the workspace watcher's registrations in
// line: folders that left the roots are unwatched and new ones watched with everything below
// them; single failures are ignored. Without a watcher it changes nothing, so the watcher's start
// watches every root. Any thread, one call at a time: inside the planning lock, the cache's, the
// roots' and the slot's locks are taken one after the other, never two at once.
void watch_git_common_dirs(store::Watch& watch, const GitRunner& git, const platform::DataFolder& data);

// The reports of a notice's paths, path by path, under the roots' lock.
std::vector<WorkspaceChange> classify_git_paths(const store::Guarded<std::vector<store::WorkspaceRoot>>& roots,
                                                const std::vector<std::filesystem::path>& paths);

}  // namespace lumo::workspace

template <>
struct std::hash<lumo::workspace::WorkspaceChange> {
  std::size_t operator()(const lumo::workspace::WorkspaceChange& change) const noexcept {
    const std::size_t h = std::hash<std::string>{}(change.folder);
    return h ^ (std::hash<std::string>{}(change.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
