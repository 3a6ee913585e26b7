#include "workspace/GithubSlug.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "GitRepo.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::fixture_git;
using lumo::testing::init_repo;
using lumo::testing::TempDir;

TEST(GithubSlugTest, TheOriginRemotesRepository) {
  TempDir dir;
  init_repo(dir / "repo");
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  GitRunner git(clock, log);
  EXPECT_EQ(github_repo_slug(git, dir / "repo"), std::nullopt);  // no origin
  fixture_git(dir / "repo", {"remote", "add", "origin", "git@github.com:acme/site.git"});
  EXPECT_EQ(github_repo_slug(git, dir / "repo"), "acme/site");
  fixture_git(dir / "repo", {"remote", "set-url", "origin", "https://github.com/acme/site/pull/3"});
  EXPECT_EQ(github_repo_slug(git, dir / "repo"), "acme/site");
  fixture_git(dir / "repo", {"remote", "set-url", "origin", "https://gitlab.com/acme/site.git"});
  EXPECT_EQ(github_repo_slug(git, dir / "repo"), std::nullopt);
  EXPECT_EQ(github_repo_slug(git, dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace lumo::workspace
