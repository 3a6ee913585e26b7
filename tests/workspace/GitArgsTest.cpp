/*
 * Checks how git command lines are built so that a value from outside can't act as an option.
 * GitArgs puts a marker before the first revision and another before the first path, and real git
 * runs then show that git reads what follows as plain values. The last test covers the checks made
 * on the text itself, before any command is built.
 */
#include "workspace/GitArgs.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using lumo::testing::write_text;
namespace fs = std::filesystem;

using GitArgsTest = lumo::testing::RepoTest;

TEST_F(GitArgsTest, ValuesGoAfterTheirMarkers) {
  GitArgs args{"log", "-1"};
  // Each marker is written once, however many values follow: "--all" comes after "main" without a
  // second "--end-of-options".
  args.revision("main").revision("--all").path("-p").path("b");
  EXPECT_EQ(args.argv(),
            (GitArgv{"log", "-1", "--end-of-options", "main", "--all", "--", "-p", "b"}));
  EXPECT_EQ(GitArgs{"status"}.add("--short").path("x").argv(), (GitArgv{"status", "--short", "--", "x"}));
}

TEST_F(GitArgsTest, GitReadsOutsideValuesAsValuesNeverAsOptions) {
  write_text(repo / "-p", "a file whose name looks like an option\n");
  commit_all(repo, "first");

  // Given as a revision, an option that would write a file is only a revision git can't find.
  fs::path target = dir / "written";
  auto logged =
      git.run_git(repo, GitArgs{"log", "-1", "--format=%s"}.revision("--output=" + target.string()));
  ASSERT_FALSE(logged);
  EXPECT_FALSE(fs::exists(target));
  // The same command with a real branch succeeds, so the failure for "--all" on the next line
  // comes from the value, not from the command.
  EXPECT_TRUE(git.run_git(repo, GitArgs{"rev-parse", "--verify", "--quiet"}.revision("main")));
  EXPECT_FALSE(git.run_git(repo, GitArgs{"rev-parse", "--verify", "--quiet"}.revision("--all")));
  EXPECT_THAT(git.run_git(repo, GitArgs{"log", "--format=%s"}.revision("main").path("-p")), HasValue("first"));
  EXPECT_THAT(git.run_git(repo, GitArgs{"ls-files"}.path("-p")), HasValue("-p"));

  // A branch made from a value that looks like an option is refused by name.
  auto branch = git.run_git(repo, GitArgs{"branch"}.revision("-D").revision("main"));
  ASSERT_FALSE(branch);
  // The wording is the proof: read as an option, -D would have brought a complaint about deleting
  // main, not about a branch name.
  EXPECT_THAT(branch.error().message(), ::testing::HasSubstr("'-D' is not a valid branch name"));
  EXPECT_THAT(git.run_git(repo, {"branch", "--list", "main"}), HasValue("* main"));
}

TEST_F(GitArgsTest, StartTextsAndOptionLikeValues) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Spaces around the text are dropped first, so " pr:42 " passes and " -b" is quoted as "-b".
  // After "pr:" only digits count: 007 passes, while a sign or a space, which many number parsers
  // accept, is refused.
  const Case cases[] = {
      {"", nullptr},
      {"  ", nullptr},
      {"main", nullptr},
      {"feature/login", nullptr},
      {" pr:42 ", nullptr},
      {"pr:007", nullptr},
      {"pr:", "\"pr:\" isn't a pull request: write pr: and its number, for example pr:42"},
      {"pr:4x", "\"pr:4x\" isn't a pull request: write pr: and its number, for example pr:42"},
      {"pr:-1", "\"pr:-1\" isn't a pull request: write pr: and its number, for example pr:42"},
      {"pr:+5", "\"pr:+5\" isn't a pull request: write pr: and its number, for example pr:42"},
      {"pr: 5", "\"pr: 5\" isn't a pull request: write pr: and its number, for example pr:42"},
      {"--upload-pack=touch x", "\"--upload-pack=touch x\" can't be a branch: a branch name doesn't begin with \"-\""},
      {" -b", "\"-b\" can't be a branch: a branch name doesn't begin with \"-\""},
  };
  for (const Case& c : cases) {
    if (c.error)
      EXPECT_THAT(check_start_text(c.text), FailsWith(c.error)) << c.text;
    else
      EXPECT_THAT(check_start_text(c.text), IsOk()) << c.text;
  }
  EXPECT_THAT(check_not_option("main"), IsOk());
  EXPECT_THAT(check_not_option("-q"), FailsWith("\"-q\" can't be used here: it begins with \"-\""));
}

}  // namespace
}  // namespace lumo::workspace
