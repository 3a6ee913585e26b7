// What the workspace watcher watches and which of its changes count: the worktree folders of
// every known project's live workspaces and each project's git common folder (which all its
// worktrees share), and the rule that turns a changed path into reports of the workspaces it
// concerns, leaving out build output, dependency folders, git's lock files and the program's own
// "refs/lumo-*" references.
//
// One WorkspaceWatch serves the process: the application owns it and hands it to the watcher's
// handler (which classifies under the roots' lock) and to whoever rebuilds the roots. Its two
// locks are never held together, and neither is held while folders are registered with the
// watcher, whose event thread runs the handler.
#pragma once

#include "platform/Forward.h"
#include "workspace/Forward.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// One folder of the workspace watcher.
struct WorkspaceRoot {
  enum class Kind { Worktree, CommonFolder };
  Kind kind = Kind::Worktree;
  std::filesystem::path path;  // canonical
  std::string folder;          // the project folder, as the known project folders give it
  std::string id;              // the workspace id; empty for a common folder

  bool operator==(const WorkspaceRoot&) const = default;
};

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
std::vector<WorkspaceChange> classify_git_path(const std::vector<WorkspaceRoot>& roots,
                                               const std::filesystem::path& path);

// The folders registered with the watcher that a rebuild of the roots takes away and adds.
struct RootChanges {
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> added;
};

class WorkspaceWatch {
 public:
  WorkspaceWatch() = default;
  WorkspaceWatch(const WorkspaceWatch&) = delete;
  WorkspaceWatch& operator=(const WorkspaceWatch&) = delete;

  // The project's git common folder, canonical: asked of git ("rev-parse --git-common-dir") the
  // first time the project is looked up, then remembered, a failure as none, for the life of
  // the object. Concurrent lookups wait for each other.
  std::optional<std::filesystem::path> common_dir(const GitRunner& git, std::string_view project_folder);

  // The roots for the known projects: per project, the canonical folder of each workspace that is
  // not archived (in list_workspaces' order), then the project's common folder; a path already
  // taken is left out, and so is a workspace whose folder can't be made canonical.
  std::vector<WorkspaceRoot> plan_roots(const GitRunner& git, const platform::DataFolder& data);

  // Replaces the roots whole; the paths of the old list missing from the new one, and the new
  // ones missing from the old.
  RootChanges replace_roots(std::vector<WorkspaceRoot> roots);

  std::vector<WorkspaceRoot> roots() const;

  // The reports of a notice's paths, path by path, under the roots' lock.
  std::vector<WorkspaceChange> classify(const std::vector<std::filesystem::path>& paths) const;

 private:
  mutable std::mutex m_roots_lock;
  std::vector<WorkspaceRoot> m_roots;

  std::mutex m_cache_lock;
  std::map<std::string, std::optional<std::filesystem::path>, std::less<>> m_common_dirs;
};

}  // namespace lumo::workspace

template <>
struct std::hash<lumo::workspace::WorkspaceChange> {
  std::size_t operator()(const lumo::workspace::WorkspaceChange& change) const noexcept {
    const std::size_t h = std::hash<std::string>{}(change.folder);
    return h ^ (std::hash<std::string>{}(change.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
