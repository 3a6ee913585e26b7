#include "workspace/WorkspaceBase.h"

#include "workspace/GitArgs.h"

#include <algorithm>
#include <vector>

namespace lumo::workspace {

std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  const std::filesystem::path folder = workspace.directory;
  std::vector<std::string> candidates;
  auto add = [&](Result<std::string> commit) {
    if (commit && !commit->empty() && std::ranges::find(candidates, *commit) == candidates.end())
      candidates.push_back(std::move(*commit));
  };
  if (!workspace.base_branch.empty()) {
    add(git.run_git(folder,
                    GitArgs{"merge-base"}.revision("HEAD").revision("origin/" + workspace.base_branch)));
    add(git.run_git(folder, GitArgs{"merge-base"}.revision("HEAD").revision(workspace.base_branch)));
  }
  if (workspace.base_commit && !workspace.base_commit->empty())
    add(git.run_git(
        folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(*workspace.base_commit + "^{commit}")));
  if (candidates.empty()) return std::nullopt;

  // The newest: a candidate that an earlier best is an ancestor of takes its place.
  std::string best = candidates.front();
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    auto ancestor =
        git.run_git(folder, GitArgs{"merge-base", "--is-ancestor"}.revision(best).revision(candidates[i]));
    if (ancestor) best = candidates[i];
  }
  return best;
}

std::string workspace_base_revision(const GitRunner& git, const records::Workspace& workspace) {
  return workspace_merge_base(git, workspace).value_or("HEAD");
}

}  // namespace lumo::workspace
