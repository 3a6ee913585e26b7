#include "workspace/WorkspaceNaming.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileLock.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/GitArgs.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspaceRecords.h"

#include <fmt/format.h>

#include <set>
#include <utility>

namespace lumo::workspace {

using records::Workspace;

namespace {

constexpr int kLastWorkNameVariant = 9;

// What decides whether a work name can be taken.
struct NameChoice {
  const GitRunner& git;
  const std::set<std::string>& in_use;
  std::optional<std::filesystem::path> repo_root;  // none: the branch counts as published
  bool published = true;
  KnownBranches known;
  std::string prefix;

  bool accepts(const std::string& candidate) const {
    if (candidate.size() > kMaxWorkspaceName || in_use.contains(candidate)) return false;
    if (published || !repo_root) return true;
    return !branch_exists(git, *repo_root, known, prefix + candidate);
  }
};

// The numbered form "<name>-<number>" when it can be taken.
std::optional<std::string> work_name_variant(const NameChoice& choice, const std::string& name, int number) {
  std::string candidate = fmt::format("{}-{}", name, number);
  if (!choice.accepts(candidate)) return std::nullopt;
  return candidate;
}

// The branch was pushed: its upstream is origin's branch of the same name, or origin has it.
bool branch_published(const GitRunner& git, const Workspace& workspace,
                      const std::filesystem::path& repo_root) {
  auto upstream =
      git.run_git(workspace.directory, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (upstream) {
    std::size_t slash = upstream->find('/');
    if (slash != std::string::npos && upstream->substr(slash + 1) == workspace.branch) return true;
  }
  return git
      .run_git(repo_root,
               GitArgs{"show-ref", "--verify", "--quiet"}.revision("refs/remotes/origin/" + workspace.branch))
      .has_value();
}

// Held while a workspace's name or branch changes: the automatic naming's change, the user's
// renames and the pick of a new workspace's name are made one at a time, under the one lock of
// the names, which are unique across projects. None without a data folder: there is no record to
// change.
Result<std::optional<platform::FileLock>> hold_workspace_names(const platform::DataFolder& data) {
  if (!data.config_file_path()) return std::optional<platform::FileLock>();
  return std::optional<platform::FileLock>(TRY(hold_new_workspace_names(data)));
}

void touch(const platform::DataFolder& data, Workspace& workspace) {
  workspace.naming = false;
  workspace.updated = data.clock().now_unix_ms();
}

void touch_and_save(const platform::DataFolder& data, Workspace& workspace) {
  touch(data, workspace);
  store::save_workspace(data, workspace);
}

// A user's change that the record can't take (a full disk, a folder made read-only) fails with
// the cause: the page showed a name that came back after a reload.
Result<void> touch_and_save_checked(const platform::DataFolder& data, Workspace& workspace) {
  touch(data, workspace);
  return store::save_workspace_checked(data, workspace);
}

// Takes a renamed branch back to its old name when the record that names it couldn't be saved:
// the record would name a branch that no longer exists.
void rename_branch_back(const GitRunner& git, const platform::DataFolder& data, const Workspace& workspace,
                        const std::string& old_branch, const std::string& new_branch) {
  if (auto back =
          git.run_git(workspace.directory, GitArgs{"branch", "-m"}.revision(new_branch).revision(old_branch));
      !back)
    data.log().line(fmt::format("[lumo] workspace {}: branch {} couldn't take its old name {} again ({})",
                                workspace.name, new_branch, old_branch, back.error().message()));
}

}  // namespace

std::string_view work_naming_text(const WorkNaming& naming) {
  if (naming.outcome == WorkNaming::Outcome::Kept) return "kept";
  return naming.branch_kept ? "branch_kept" : "named";
}

std::optional<WorkNaming> WorkspaceNamer::name_workspace_branch(const GitRunner& git,
                                                                const platform::DataFolder& data,
                                                                std::string_view project_folder,
                                                                std::string_view id,
                                                                std::optional<std::string_view> text) {
  std::lock_guard lock(m_lock);
  auto loaded = load_workspace(git, data, project_folder, id);
  if (!loaded || loaded->implicit || !loaded->naming) return std::nullopt;
  Workspace workspace = std::move(*loaded);
  workspace.naming = false;

  const std::optional<std::filesystem::path> root = repo_toplevel(git, std::filesystem::path(project_folder));
  const std::optional<std::string> work_name = text ? work_name_from_text(*text) : std::nullopt;
  const std::set<std::string> in_use = all_workspace_names(data);
  NameChoice choice{git, in_use, root};
  choice.prefix = workspace.branch_prefix.value_or(std::string(kDefaultBranchPrefix));
  if (root) {
    choice.published = branch_published(git, workspace, *root);
    choice.known = known_branch_names(git, *root);
  }

  std::optional<std::string> chosen;
  if (work_name) {
    if (choice.accepts(*work_name)) chosen = *work_name;
    for (int number = 2; !chosen && number <= kLastWorkNameVariant; ++number)
      chosen = work_name_variant(choice, *work_name, number);
  }

  // The user may have renamed the workspace or its branch while git was asked: the user's name
  // wins, and this naming gives way. Otherwise the change is made on the record as it now is.
  auto held = hold_workspace_names(data);
  if (!held) {
    data.log().line(fmt::format("[lumo] workspace {} keeps its name: {}", id, held.error().message()));
    return std::nullopt;
  }
  auto now = load_workspace(git, data, project_folder, id);
  if (!now || !now->naming || now->name != workspace.name || now->branch != workspace.branch)
    return std::nullopt;
  workspace = std::move(*now);
  if (!chosen) {
    touch_and_save(data, workspace);
    return WorkNaming{WorkNaming::Outcome::Kept, {}, false};
  }

  const std::string old_branch = workspace.branch;
  workspace.name = *chosen;
  bool branch_kept = true;
  if (!choice.published) {
    const std::string branch = choice.prefix + *chosen;
    auto renamed =
        git.run_git(workspace.directory, GitArgs{"branch", "-m"}.revision(workspace.branch).revision(branch));
    if (renamed) {
      workspace.branch = branch;
      branch_kept = false;
    }
  }
  if (auto saved = touch_and_save_checked(data, workspace); !saved) {
    if (!branch_kept) rename_branch_back(git, data, workspace, old_branch, workspace.branch);
    data.log().line(fmt::format("[lumo] workspace {} keeps its name: {}", id, saved.error().message()));
    return std::nullopt;
  }
  return WorkNaming{WorkNaming::Outcome::Named, *chosen, branch_kept};
}

Result<Workspace> rename_workspace(const GitRunner& git, const platform::DataFolder& data,
                                   std::string_view project_folder, std::string_view id,
                                   std::string_view typed) {
  const auto held = TRY(hold_workspace_names(data));
  Workspace workspace = TRY(find_workspace(git, data, project_folder, id));
  if (workspace.implicit) return Error("the root workspace keeps its name");
  std::string name = TRY(normalize_workspace_name(typed));
  if (base::to_lower(workspace.name) == name) return workspace;
  if (all_workspace_names(data).contains(name))
    return Error(fmt::format("another workspace is already called \"{}\"", name),
                 base::ErrorKind::AlreadyExists);
  workspace.name = std::move(name);
  TRY(touch_and_save_checked(data, workspace));
  return workspace;
}

Result<Workspace> rename_workspace_branch(const GitRunner& git, const platform::DataFolder& data,
                                          std::string_view project_folder, std::string_view id,
                                          std::string_view typed) {
  const auto held = TRY(hold_workspace_names(data));
  Workspace workspace = TRY(find_workspace(git, data, project_folder, id));
  if (workspace.implicit) return Error("the root workspace has no Lumo branch to rename");
  const std::string slug = branch_slug(typed);
  if (slug.empty()) return Error("branch name is empty");
  const std::string branch = slug.find('/') != std::string::npos
                                 ? slug
                                 : workspace.branch_prefix.value_or(std::string(kDefaultBranchPrefix)) + slug;
  if (branch == workspace.branch) return workspace;
  TRY(check_branch_name(git, workspace.directory, branch));
  TRY(git.run_git(workspace.directory, GitArgs{"branch", "-m"}.revision(workspace.branch).revision(branch)));
  const std::string old_branch = std::exchange(workspace.branch, branch);
  if (auto saved = touch_and_save_checked(data, workspace); !saved) {
    rename_branch_back(git, data, workspace, old_branch, branch);
    return saved.error();
  }
  return workspace;
}

}  // namespace lumo::workspace
