/*
 * Checks how the practice project is made: its files, its first commit and whose name that commit
 * carries, and what a repeated, interrupted or failing run does. Each test calls
 * init_practice_project on a folder in a chosen state, then reads the files and asks git for the
 * log and status. The call has to be repeatable, filling in what is missing without overwriting
 * the user's edits.
 */
#include "workspace/PracticeProject.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::fixture_git;
using lumo::testing::init_repo;
using lumo::testing::IsOk;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::rev_parse;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class PracticeProjectTest : public lumo::testing::WorkspaceTest {
 protected:
  // Dereferenced unchecked because `home` is set here. Without a home folder practice_dir gives
  // nothing, as the first test shows.
  fs::path practice = *practice_dir(home);
};

TEST_F(PracticeProjectTest, MakesTheSiteAndItsFirstCommit) {
  EXPECT_EQ(practice, home / "Lumo" / "Practice");
  EXPECT_EQ(practice_dir(std::nullopt), std::nullopt);

  ASSERT_THAT(init_practice_project(git, practice), IsOk());
  EXPECT_THAT(list_names(practice),
              ElementsAre(".git", "AGENTS.md", "CLAUDE.md", "GEMINI.md", "README.md", "index.html"));
  std::string page = read_text(practice / "index.html");
  EXPECT_THAT(page, HasSubstr("<button class=\"cta\" type=\"button\">Bye now</button>"));
  EXPECT_THAT(page, HasSubstr("<title>Direr Azevuz</title>"));
  // The page must have plain line feeds, with no carriage return anywhere.
  EXPECT_EQ(page.find('\r'), std::string::npos);
  EXPECT_THAT(read_text(practice / "CLAUDE.md"), StartsWith("# CLAUDE.md\n\n## Overview\n"));
  EXPECT_THAT(read_text(practice / "AGENTS.md"), StartsWith("# AGENTS.md\n"));
  // No e-mail known to git: the commit carries the practice identity.
  EXPECT_EQ(fixture_git(practice, {"log", "--format=%an <%ae> %s"}),
            "Lumo <practice@lumo.invalid> Practice project\n");
  // An empty status proves that each file just written is in the commit and none was left
  // untracked.
  EXPECT_EQ(fixture_git(practice, {"status", "--porcelain"}), "");

  // A second call changes nothing; a deleted file comes back, an edited one is kept.
  std::string head = rev_parse(practice);
  write_text(practice / "index.html", "edited");
  fs::remove(practice / "README.md");
  ASSERT_THAT(init_practice_project(git, practice), IsOk());
  EXPECT_EQ(read_text(practice / "index.html"), "edited");
  EXPECT_THAT(read_text(practice / "README.md"), StartsWith("# Direr Azevuz\n\nA one-page website"));
  // The head stays the same, so the edited page was not committed on the user's behalf.
  EXPECT_EQ(rev_parse(practice), head);
}

TEST_F(PracticeProjectTest, AnInterruptedFirstCommitIsFinished) {
  // Leaves a repository without a commit, as a run stopped between the init and the commit would.
  // The log below holds one line, so the missing commit was made exactly once.
  init_repo(practice);
  fixture_git(practice, {"config", "user.email", "ada@example.com"});
  fixture_git(practice, {"config", "user.name", "Ada"});
  ASSERT_THAT(init_practice_project(git, practice), IsOk());
  // The user's own identity, and no "-c" identity of the program's.
  EXPECT_EQ(fixture_git(practice, {"log", "--format=%an <%ae> %s"}),
            "Ada <ada@example.com> Practice project\n");
}

TEST_F(PracticeProjectTest, GitsFailureNamesTheCommand) {
  // The message names the subcommand and leaves out the "-c x.y=z" in front of it.
  EXPECT_THAT(run_practice_git(git, repo, {"-c", "x.y=z", "frobnicate"}),
              FailsWith("git frobnicate: git: 'frobnicate' is not a git command. See 'git --help'."));
  // A file where the folder should be.
  write_text(dir / "blocked", "");
  // "blocked" is a plain file, so no folder can be made below it. Only the start of the message is
  // compared, up to the point where the cause follows.
  auto made = init_practice_project(git, dir / "blocked" / "Practice");
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message(),
              StartsWith("Couldn't make " + (dir / "blocked" / "Practice").string() + ": "));
}

}  // namespace
}  // namespace lumo::workspace
