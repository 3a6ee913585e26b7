/*
 * Gathers up to three candidate commits by asking git, then compares them pairwise by ancestry to
 * pick the one nearest to HEAD's own work. Every git failure only removes a candidate or fails a
 * comparison.
 */
#include "workspace/MergeBase.h"

#include "workspace/GitArgs.h"

#include <algorithm>
#include <vector>

namespace lumo::workspace {

std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  const std::filesystem::path folder = workspace.directory;
  std::vector<std::string> candidates;
  // Drops failures, empty output and repeats, so a lone survivor wins below without another git
  // call.
  auto add = [&](Result<std::string> commit) {
    if (commit && !commit->empty() &&
        std::find(candidates.begin(), candidates.end(), *commit) == candidates.end())
      candidates.push_back(std::move(*commit));
  };
  if (!workspace.base_branch.empty()) {
    add(git.run_git(folder,
                    GitArgs{"merge-base"}.revision("HEAD").revision("origin/" + workspace.base_branch)));
    add(git.run_git(folder, GitArgs{"merge-base"}.revision("HEAD").revision(workspace.base_branch)));
  }
  // The "^{commit}" suffix makes git resolve to a commit id, comparable with the merge bases, and
  // fail if the object is gone.
  if (workspace.base_commit && !workspace.base_commit->empty())
    add(git.run_git(
        folder, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(*workspace.base_commit + "^{commit}")));
  if (candidates.empty()) return std::nullopt;
  // With history A-B and candidates B and A, B is returned because A is its ancestor; A would fail
  // against B.
  for (const std::string& candidate : candidates) {
    bool newest = std::all_of(candidates.begin(), candidates.end(), [&](const std::string& other) {
      return other == candidate ||
             git.run_git(folder, GitArgs{"merge-base", "--is-ancestor"}.revision(other).revision(candidate))
                 .has_value();
    });
    if (newest) return candidate;
  }
  return candidates.front();
}

}  // namespace lumo::workspace
