/*
 * Checks that github_repo_slug turns a repository's origin remote into "owner/name", and gives
 * nothing for other hosts or where no remote can be read.
 */
#include "workspace/GithubSlug.h"

#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::fixture_git;

using GithubSlugTest = lumo::testing::RepoTest;

TEST_F(GithubSlugTest, TheOriginRemotesRepository) {
  EXPECT_EQ(github_repo_slug(git, repo), std::nullopt);  // no origin
  fixture_git(repo, {"remote", "add", "origin", "git@github.com:acme/site.git"});
  EXPECT_EQ(github_repo_slug(git, repo), "acme/site");
  // Only the first two parts of the path count: "/pull/3" is dropped here, as the ".git" ending
  // was above.
  fixture_git(repo, {"remote", "set-url", "origin", "https://github.com/acme/site/pull/3"});
  EXPECT_EQ(github_repo_slug(git, repo), "acme/site");
  fixture_git(repo, {"remote", "set-url", "origin", "https://gitlab.com/acme/site.git"});
  EXPECT_EQ(github_repo_slug(git, repo), std::nullopt);
  EXPECT_EQ(github_repo_slug(git, dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace lumo::workspace
