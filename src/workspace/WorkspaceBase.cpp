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

bool is_ancestor(const GitRunner& git, const std::filesystem::path& folder, std::string_view ancestor,
                 std::string_view of) {
  return git.run_git(folder, GitArgs{"merge-base", "--is-ancestor"}.revision(ancestor).revision(of))
      .has_value();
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

bool revision_resolves(const GitRunner& git, const std::filesystem::path& folder, std::string_view revision) {
  return !revision.empty() &&
         git.run_git(folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(revision)).has_value();
}

std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  const std::filesystem::path folder = workspace.directory;
  std::vector<std::string> candidates;
  if (!workspace.base_branch.empty()) {
    for (const std::string& base : {"origin/" + workspace.base_branch, workspace.base_branch})
      if (auto found = merge_base(git, folder, "HEAD", base)) candidates.push_back(std::move(*found));
  }
  if (workspace.base_commit && !workspace.base_commit->empty()) {
    auto commit = git.run_git(
        folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(*workspace.base_commit + "^{commit}"));
    if (commit && !commit->empty()) candidates.push_back(std::move(*commit));
  }
  return newest(git, folder, candidates);
}

std::string workspace_base_revision(const GitRunner& git, const records::Workspace& workspace) {
  return workspace_merge_base(git, workspace).value_or("HEAD");
}

std::optional<std::string> workspace_rewrite_base(const GitRunner& git, const records::Workspace& workspace) {
  const std::filesystem::path folder = workspace.directory;
  std::vector<std::string> bases;
  for (const std::string& candidate :
       {"origin/" + workspace.branch, "origin/" + workspace.base_branch, workspace.base_branch}) {
    if (!revision_resolves(git, folder, candidate)) continue;
    if (auto found = merge_base(git, folder, candidate, "HEAD")) bases.push_back(std::move(*found));
  }
  if (auto best = newest(git, folder, bases)) return best;
  return workspace_merge_base(git, workspace);
}

}  // namespace lumo::workspace
