#include "workspace/WorkspaceBase.h"

#include "workspace/GitArgs.h"

#include <vector>

namespace lumo::workspace {

namespace {

std::optional<std::string> merge_base(const GitRunner& git, const std::filesystem::path& folder,
                                      std::string_view a, std::string_view b) {
  auto base = git.run_git(folder, GitArgs{"merge-base"}.revision(a).revision(b));
  if (!base || base->empty()) return std::nullopt;
  return std::move(*base);
}

// Of the commits in order, the newest along their line: each later one replaces the one kept
// when the kept one is its ancestor.
std::optional<std::string> newest(const GitRunner& git, const std::filesystem::path& folder,
                                  const std::vector<std::string>& commits) {
  std::optional<std::string> best;
  for (const std::string& commit : commits) {
    if (!best || (*best != commit && is_ancestor(git, folder, *best, commit))) best = commit;
  }
  return best;
}

}  // namespace

bool is_ancestor(const GitRunner& git, const std::filesystem::path& folder, std::string_view ancestor,
                 std::string_view of) {
  return git.run_git(folder, GitArgs{"merge-base", "--is-ancestor"}.revision(ancestor).revision(of))
      .has_value();
}

bool revision_resolves(const GitRunner& git, const std::filesystem::path& folder, std::string_view revision) {
  return !revision.empty() &&
         git.run_git(folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(revision)).has_value();
}

bool head_at(const GitRunner& git, const std::filesystem::path& folder, std::string_view revision) {
  auto head = git.run_git(folder, {"rev-parse", "HEAD"});
  auto wanted =
      git.run_git(folder, GitArgs({"rev-parse", "--verify"}).revision(std::string(revision) + "^{commit}"));
  return head && wanted && *head == *wanted;
}

namespace {

// The merge bases of HEAD with each named branch that has one, in the order given; an empty name
// is passed over (a merge base of a name that doesn't resolve fails, so it needs no check first).
std::vector<std::string> branch_merge_bases(const GitRunner& git, const std::filesystem::path& folder,
                                            std::initializer_list<std::string_view> names) {
  std::vector<std::string> bases;
  for (std::string_view name : names)
    if (!name.empty())
      if (auto found = merge_base(git, folder, name, "HEAD")) bases.push_back(std::move(*found));
  return bases;
}

// The recorded `base_commit` as its full commit id, when it names a commit.
std::optional<std::string> recorded_base_commit(const GitRunner& git, const std::filesystem::path& folder,
                                                const records::Workspace& workspace) {
  if (!workspace.base_commit || workspace.base_commit->empty()) return std::nullopt;
  auto commit = git.run_git(
      folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(*workspace.base_commit + "^{commit}"));
  if (!commit || commit->empty()) return std::nullopt;
  return std::move(*commit);
}

std::string on_origin(std::string_view branch) {
  return branch.empty() ? std::string() : "origin/" + std::string(branch);
}

}  // namespace

std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  const std::filesystem::path folder = workspace.directory;
  std::vector<std::string> candidates =
      branch_merge_bases(git, folder, {on_origin(workspace.base_branch), workspace.base_branch});
  if (auto commit = recorded_base_commit(git, folder, workspace)) candidates.push_back(std::move(*commit));
  return newest(git, folder, candidates);
}

std::string workspace_base_revision(const GitRunner& git, const records::Workspace& workspace) {
  return workspace_merge_base(git, workspace).value_or("HEAD");
}

std::optional<std::string> workspace_rewrite_base(const GitRunner& git, const records::Workspace& workspace) {
  const std::filesystem::path folder = workspace.directory;
  const std::vector<std::string> bases = branch_merge_bases(
      git, folder, {on_origin(workspace.branch), on_origin(workspace.base_branch), workspace.base_branch});
  if (auto best = newest(git, folder, bases)) return best;
  // The base branch's merge bases failed just now; of workspace_merge_base only the recorded
  // commit is left to ask about.
  if (workspace.implicit) return std::nullopt;
  return recorded_base_commit(git, folder, workspace);
}

}  // namespace lumo::workspace
