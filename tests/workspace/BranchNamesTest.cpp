/*
 * Covers the path from typed text to a usable branch name: making a slug, choosing and checking
 * the prefix, looking for a clash with known branches and asking git for its verdict, along with
 * finding the default branch. The slug and prefix rules are tables over plain functions. The other
 * tests run in a repository where refs are written directly, so branches of origin exist without
 * any remote behind them.
 */
#include "workspace/BranchNames.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using testing::FailsWith;
using testing::fixture_git;
using testing::HasValue;
using testing::IsOk;
namespace fs = std::filesystem;

class BranchNamesTest : public testing::WorkspaceTest {
 protected:
  // A branch of origin as a fetch would leave it.
  void origin_branch(const std::string& name) {
    // Writes the remote-tracking ref straight to HEAD's commit.
    fixture_git(repo, {"update-ref", "refs/remotes/origin/" + name, "HEAD"});
  }
  void local_branch(const std::string& name) { fixture_git(repo, {"branch", name}); }
};

TEST(BranchSlug, TypedTextBecomesABranchName) {
  const std::string seventy(70, 'a');
  // Letters are lowered, each run of other characters becomes one "-", the ends are trimmed and
  // the length stops at 60. "/" and "." survive inside a name. In the German text the bytes of a
  // non-ASCII letter form one run, hence "ber-stra-e".
  struct Case {
    std::string text;
    std::string slug;
  } cases[] = {
      {"Fix: Login Page!!", "fix-login-page"},
      {"  ?!  ", ""},
      {seventy, std::string(60, 'a')},
      // The 60th character starts a run of separators: no trailing "-".
      {std::string(59, 'b') + " !!c", std::string(59, 'b')},
      {"./feature/x.y/.", "feature/x.y"},
      {"--Über Straße", "ber-stra-e"},
      {"A_B", "a-b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(branch_slug(c.text), c.slug) << c.text;
}

TEST(BranchPrefix, ValidatedNormalisedAndChosen) {
  const std::string forty(40, 'x');
  // The text is trimmed and lowered, and gets a "/" unless it already ends in a separator: "Team"
  // gives "team/", "my-" stays. The length is measured before that slash is added, so 40 letters
  // pass with a result of 41, while 40 letters with a typed "/" are refused.
  struct Case {
    std::string text;
    std::string result;  // the prefix, or the message
    bool ok;
  } cases[] = {
      {"Team", "team/", true},
      {"my-", "my-", true},
      {" Me_ ", "me_", true},
      {forty, forty + "/", true},
      {"", "Type how branch names should start, or choose None.", false},
      {forty + "/", "Keep it under 40 characters.", false},
      {"my team", "Use letters, digits, - _ . and / only (not \" \").", false},
      {"tëam", "Use letters, digits, - _ . and / only (not \"ë\").", false},
      {"feature/.hidden/", "A part between slashes can't start or end with a dot, or end with .lock.", false},
      {"x.lock/", "A part between slashes can't start or end with a dot, or end with .lock.", false},
      {"a//b", "It can't start with / . or -, or have .. or // in it.", false},
      {"-a", "It can't start with / . or -, or have .. or // in it.", false},
  };
  for (const Case& c : cases) {
    if (c.ok)
      EXPECT_THAT(validate_branch_prefix(c.text), HasValue(c.result)) << c.text;
    else
      EXPECT_THAT(validate_branch_prefix(c.text), FailsWith(c.result)) << c.text;
  }

  // "github" uses the third argument in lower case, "custom" the second, and "none" gives no
  // prefix. A blank name, a prefix that fails validation or an unknown type falls back to "lumo/".
  EXPECT_EQ(effective_branch_prefix("github", "", std::nullopt), "lumo/");
  EXPECT_EQ(effective_branch_prefix("github", "", "  "), "lumo/");
  EXPECT_EQ(effective_branch_prefix("github", "", "Octo-Cat"), "octo-cat/");
  EXPECT_EQ(effective_branch_prefix("custom", "a//b", "me"), "lumo/");
  EXPECT_EQ(effective_branch_prefix("custom", "me-", std::nullopt), "me-");
  EXPECT_EQ(effective_branch_prefix("none", "me-", "me"), "");
  EXPECT_EQ(effective_branch_prefix("", "me-", "me"), "lumo/");
}

TEST_F(BranchNamesTest, PrefixRefusedWhenABranchHasTheNameOfItsFolder) {
  EXPECT_THAT(workspace_branch_prefix(git, data, repo), HasValue("lumo/"));
  // Git treats ref names like paths: with a branch "lumo" there can be no "lumo/x" beside it.
  local_branch("lumo");
  EXPECT_THAT(
      workspace_branch_prefix(git, data, repo),
      FailsWith("A branch named lumo already exists, so branch names can't start with lumo/. Choose another "
                "start in Settings → Workspaces → Branch names."));
  // A prefix without a folder tests nothing.
  ASSERT_TRUE(data.write_config_value("branch_prefix_type", "custom"));
  ASSERT_TRUE(data.write_config_value("branch_prefix", "me-"));
  // The branch "lumo" still exists, but "me-" has no slash and so needs no folder.
  EXPECT_THAT(workspace_branch_prefix(git, data, repo), HasValue("me-"));
  // Each level of a deeper prefix, also on origin.
  ASSERT_TRUE(data.write_config_value("branch_prefix", "team/me/"));
  origin_branch("team/me");
  EXPECT_THAT(
      workspace_branch_prefix(git, data, repo),
      FailsWith("A branch named team/me already exists, so branch names can't start with team/me/. Choose "
                "another start in Settings → Workspaces → Branch names."));
}

TEST_F(BranchNamesTest, BranchExistsLocallyOnOriginAndAcrossRefFolders) {
  origin_branch("Lumo/Nile");
  local_branch("feature/deep/x");
  local_branch("solo");
  local_branch("nile2");
  const KnownBranches known = known_branch_names(git, repo);
  // Local and origin's names are joined in one set, in lower case and without "origin/"; "main"
  // comes from the fixture.
  EXPECT_EQ(known, (KnownBranches{"feature/deep/x", "lumo/nile", "main", "nile2", "solo"}));
  struct Case {
    std::string name;
    bool exists;
    bool git_alone;  // git's own tests find it without the known list too
  } cases[] = {
      {"lumo/nile", true, false},  // origin's Lumo/Nile, in another letter case
      {"Lumo/Nile", true, true},   {"feature/deep", true, true},  // a branch lies inside it
      {"feature", true, true},                                    // ... deeper down
      {"solo/x", true, false},  // it would have to turn the branch "solo" into a folder
      {"nile", false, true},    // only nile2 exists
      {"lumo/nile2", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch_exists(git, repo, known, c.name), c.exists) << c.name;
    if (c.git_alone) {
      // The empty set leaves the answer to git alone. The rows marked false are skipped, as they
      // need the known names to be found.
      EXPECT_EQ(branch_exists(git, repo, {}, c.name), c.exists) << c.name;
    }
  }
  EXPECT_EQ(short_branch_name("refs/heads/a/b"), "a/b");
  EXPECT_EQ(short_branch_name("refs/remotes/origin/HEAD"), "HEAD");
  EXPECT_EQ(short_branch_name("refs/tags/v1"), std::nullopt);
}

TEST_F(BranchNamesTest, DefaultBranch) {
  // Without a remote: "main" before "master".
  local_branch("master");
  EXPECT_EQ(default_branch(git, repo), "main");
  // Leaves main first, since git won't delete the branch that is checked out.
  fixture_git(repo, {"checkout", "-q", "master"});
  fixture_git(repo, {"branch", "-q", "-D", "main"});
  EXPECT_EQ(default_branch(git, repo), "master");
  // Origin's HEAD decides first.
  origin_branch("trunk");
  fixture_git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/trunk"});
  // Origin's answer wins even though master is checked out and there is no local trunk.
  EXPECT_EQ(default_branch(git, repo), "trunk");
  // An unborn branch of a fresh repository.
  const fs::path fresh = projects / "fresh";
  testing::init_repo(fresh);
  // Points HEAD at a branch without a commit, so its name can be read from HEAD but not from a
  // list of branches.
  fixture_git(fresh, {"symbolic-ref", "HEAD", "refs/heads/dev"});
  EXPECT_EQ(default_branch(git, fresh), "dev");
}

TEST_F(BranchNamesTest, GitChecksBranchNames) {
  for (std::string name : {"feature/x", "lumo/fix-login", "a.b"})
    EXPECT_THAT(check_branch_name(git, repo, name), IsOk()) << name;
  // "@{-1}" and "x~1" mean something to git as revisions, yet neither can be the name of a new
  // branch.
  for (std::string name : {"a..b", "x.lock", "a b", "a/", "@{-1}", "HEAD", "x~1"})
    EXPECT_THAT(check_branch_name(git, repo, name),
                FailsWith("\"" + name + "\" isn't a branch name git accepts"))
        << name;
  // A leading "-" has a message of its own, since git could read such a name as an option.
  EXPECT_THAT(check_branch_name(git, repo, "-d"),
              FailsWith("\"-d\" can't be used here: it begins with \"-\""));
}

}  // namespace
}  // namespace lumo::workspace
