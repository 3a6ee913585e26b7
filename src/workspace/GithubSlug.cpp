/*
 * Asks git for the folder's "origin" URL and parses it as a GitHub remote; either step failing
 * gives nullopt, not an error.
 */
#include "workspace/GithubSlug.h"

#include "platform/GithubRef.h"

namespace lumo::workspace {

std::optional<std::string> github_repo_slug(const GitRunner& git, const std::filesystem::path& folder) {
  auto url = git.run_git(folder, {"remote", "get-url", "origin"});
  if (!url) return std::nullopt;
  auto ref = platform::parse_github_remote(*url);
  if (!ref) return std::nullopt;
  return ref->repo;
}

}  // namespace lumo::workspace
