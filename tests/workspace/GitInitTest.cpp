/*
 * Checks turning on history for a folder, that is, making it a git repository with a first commit.
 * The early tests take the parts alone: which folders are refused, the size limits, and what the
 * written .gitignore leaves out. After them, history_status reports on a folder without changing
 * it and turn_on_history does the work, on the plain folder or on one inside the fixture's
 * repository. A name and an email can come from the environment pairs, from git's config or from
 * the call's own arguments, so tests pass empty pairs where the environment must not supply them.
 */
#include "workspace/GitInit.h"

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
using lumo::testing::read_text;
using lumo::testing::write_text;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

const platform::EnvPairs kIdentity{{"GIT_AUTHOR_NAME", "Ada"}, {"GIT_AUTHOR_EMAIL", "ada@example.com"}};

class GitInitTest : public lumo::testing::WorkspaceTest {
 protected:
  // The folder lies beside the fixture's repository, not in it, so git finds no history above it.
  GitInitTest() { fs::create_directories(plain); }
  fs::path plain = dir / "plain";
};

TEST_F(GitInitTest, RefusedFolders) {
  const fs::path me = "/home/ada";
  // Three kinds of match are at work. Home and the folders above it are refused, but not those
  // below. Downloads, Desktop and Documents are refused themselves, while a project inside passes.
  // /etc, /proc and /usr are refused with what they hold, whereas /var/www/site passes although
  // /var doesn't. /etcetera shows that whole path parts are compared, not leading letters.
  struct Case {
    const char* folder;
    // Empty means that the folder may have history.
    std::optional<std::string> refusal;
  } cases[] = {
      {"/",
       "This is your home folder (or a folder that holds it) — history for it would take in everything you "
       "have."},
      {"/home/ada",
       "This is your home folder (or a folder that holds it) — history for it would take in everything you "
       "have."},
      {"/home",
       "This is your home folder (or a folder that holds it) — history for it would take in everything you "
       "have."},
      {"/home/ada/Downloads",
       "This is your Downloads folder — make a folder for the project inside it and open that."},
      {"/home/ada/Desktop",
       "This is your Desktop folder — make a folder for the project inside it and open that."},
      {"/home/ada/Documents",
       "This is your Documents folder — make a folder for the project inside it and open that."},
      {"/home/ada/Downloads/site", std::nullopt},
      {"/home/ada/code/app", std::nullopt},
      {"/etc", "This is a system folder — history can't be turned on here."},
      {"/etc/nginx", "This is a system folder — history can't be turned on here."},
      {"/proc/1", "This is a system folder — history can't be turned on here."},
      {"/usr", "This is a system folder — history can't be turned on here."},
      {"/usr/local/src/app", "This is a system folder — history can't be turned on here."},
      {"/var", "This is a system folder — history can't be turned on here."},
      {"/tmp", "This is a system folder — history can't be turned on here."},
      {"/var/www/site", std::nullopt},
      {"/opt/app", std::nullopt},
      {"/etcetera", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(refuse_history_folder(c.folder, me), c.refusal);
  }
  // Without a known home only the system folders are refused.
  EXPECT_EQ(refuse_history_folder("/home/ada", std::nullopt), std::nullopt);
  // The root stays refused without a home, since it is a system folder too.
  EXPECT_TRUE(refuse_history_folder("/", std::nullopt));
}

TEST_F(GitInitTest, TheLimitsCountWhatWouldBeKept) {
  // Small limits stand in for the real ones; the messages name the real ones all the same.
  HistoryLimits limits{.files = 3, .bytes = 100};
  for (const char* name : {"a", "b", "c"})
    write_text(plain / name, "1234");
  EXPECT_EQ(check_history_limits(plain, limits), std::nullopt);  // exactly the limit passes
  // Skipped folders and links count for nothing.
  for (const char* skipped : {".git", "node_modules", ".lumo-uploads", ".next", "target", "venv"}) {
    // With three files already there, one more counted file would break the file limit, and its
    // 500 bytes the byte limit. So the check below fails if even one of these folders is entered.
    fs::create_directories(plain / skipped);
    write_text(plain / skipped / "big", std::string(500, 'x'));
  }
  fs::create_symlink(plain / "a", plain / "link");
  EXPECT_EQ(check_history_limits(plain, limits), std::nullopt);

  fs::create_directories(plain / "src");
  write_text(plain / "src" / "d", "1");
  // The fourth file, one level down, is over the limit of 3, so folders that aren't skipped are
  // searched.
  EXPECT_EQ(check_history_limits(plain, limits),
            "This folder has more than 20,000 files — too many to keep as one first version.");
  // Back to three files, so that only the bytes can fail: 95 + 4 + 4 = 103, over 100.
  fs::remove(plain / "src" / "d");
  write_text(plain / "a", std::string(95, 'x'));
  EXPECT_EQ(check_history_limits(plain, limits),
            "This folder holds more than 2 GB — too much to keep as one first version.");
}

// The result has labels for kinds of files, not a list of names: the three logs give one "log
// files". The pattern for build is meant for a folder, so a plain file of that name gives no
// label.
TEST_F(GitInitTest, WhatTheGitignoreLeavesOut) {
  write_text(plain / ".env", "");
  write_text(plain / ".env.local", "");
  write_text(plain / ".env.example", "");
  fs::create_directories(plain / "node_modules");
  write_text(plain / "build", "a file, not a folder");
  write_text(plain / "debug.log", "");
  write_text(plain / "other.log", "");
  write_text(plain / ".log", "");
  std::vector<std::string> labels = gitignore_left_out(plain);
  // Sorted so that the test doesn't depend on the order in which the labels are found.
  std::sort(labels.begin(), labels.end());
  EXPECT_THAT(labels, ElementsAre(".env", ".env files", "log files", "node_modules/"));
}

TEST_F(GitInitTest, StatusOfAPlainFolderAndOfOneInARepository) {
  write_text(plain / ".env", "");
  ordered_json status =
      ordered_json::parse(history_status_json(history_status(context, plain.string(), kIdentity, "Ada L")));
  ordered_json expected{{"git", false},         {"refuse", nullptr},     {"needs_name", false},
                        {"needs_email", false}, {"name_guess", "Ada L"}, {"has_gitignore", false},
                        {"left_out", {".env"}}, {"no_ask", false}};
  // Comparing the dumped text also fixes the order of the keys, which comparing values by key
  // would not show.
  EXPECT_EQ(status.dump(), expected.dump());

  // No identity anywhere: both are needed.
  HistoryStatus bare = history_status(context, plain.string(), {}, "");
  EXPECT_TRUE(bare.needs_name);
  EXPECT_TRUE(bare.needs_email);

  fs::create_directories(repo / "sub");
  HistoryStatus inside = history_status(context, (repo / "sub").string(), kIdentity, "Ada L");
  EXPECT_TRUE(inside.git);
  // The guess passed in is dropped here: a folder that has history needs no name asked for.
  EXPECT_EQ(inside.name_guess, "");
  EXPECT_EQ(inside.refuse, std::nullopt);

  EXPECT_EQ(history_status(context, (dir / "gone").string(), kIdentity, "").refuse,
            "This folder isn't there any more.");
  EXPECT_THAT(turn_on_history(context, (repo / "sub").string(), kIdentity, std::nullopt, std::nullopt),
              FailsWith("This folder already has history."));
}

TEST_F(GitInitTest, TurningOnHistoryInAPlainFolder) {
  write_text(plain / "index.js", "1");
  write_text(plain / ".env", "SECRET=1");
  fs::create_directories(plain / "node_modules" / "x");
  write_text(plain / "node_modules" / "x" / "i.js", "1");

  // The environment is empty, so the identity can only come from the two arguments. The name is
  // trimmed before use, as the commit's author shows below.
  auto result =
      turn_on_history(context, plain.string(), {}, std::string("  Ada  "), std::string("ada@example.com"));
  ASSERT_THAT(result, IsOk());
  // The two files are index.js and the .gitignore just written; .env and node_modules are left out
  // of the commit.
  EXPECT_EQ(history_result_json(*result),
            R"({"files":2,"wrote_gitignore":true,"left_out":[".env","node_modules/"]})");
  EXPECT_TRUE(
      read_text(plain / ".gitignore")
          .starts_with("# Written by Lumo when history was turned on — edit it freely.\n.env\n.env.*\n"));
  EXPECT_EQ(fixture_git(plain, {"ls-files"}), ".gitignore\nindex.js\n");
  EXPECT_EQ(fixture_git(plain, {"log", "-1", "--format=%an <%ae> %s"}),
            "Ada <ada@example.com> First version (history turned on in Lumo)\n");
  EXPECT_EQ(fixture_git(plain, {"symbolic-ref", "--short", "HEAD"}), "main\n");
  // The given name and e-mail are the new repository's own.
  EXPECT_EQ(fixture_git(plain, {"config", "--local", "user.name"}), "Ada\n");

  // The call has changed what the status reports, and a second call is refused instead of adding
  // another first version.
  EXPECT_TRUE(history_status(context, plain.string(), {}, "").git);
  EXPECT_THAT(turn_on_history(context, plain.string(), kIdentity, std::nullopt, std::nullopt),
              FailsWith("This folder already has history."));
}

TEST_F(GitInitTest, AnOwnGitignoreIsKeptAndAnEmptyFolderGetsAnEmptyFirstVersion) {
  write_text(plain / ".gitignore", "mine\n");
  auto result = turn_on_history(context, plain.string(), kIdentity, std::nullopt, std::nullopt);
  ASSERT_THAT(result, IsOk());
  // Nothing is left out on the program's account when the user's own .gitignore decides. The one
  // file counted is that .gitignore.
  EXPECT_FALSE(result->wrote_gitignore);
  EXPECT_THAT(result->left_out, IsEmpty());
  EXPECT_EQ(result->files, 1u);
  EXPECT_EQ(read_text(plain / ".gitignore"), "mine\n");
  // A name known to git writes no config of the repository's own.
  EXPECT_EQ(read_text(plain / ".git" / "config").find("[user]"), std::string::npos);

  // An empty folder still gets its first version: it holds the .gitignore written for it.
  fs::path empty = dir / "empty";
  fs::create_directories(empty);
  result = turn_on_history(context, empty.string(), kIdentity, std::nullopt, std::nullopt);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->files, 1u);
  EXPECT_EQ(fixture_git(empty, {"rev-list", "--count", "HEAD"}), "1\n");
}

TEST_F(GitInitTest, ANameAndAnEmailAreNeeded) {
  // A name of spaces counts as none. The check comes before "git init", so the refusal leaves no
  // half-made repository behind.
  EXPECT_THAT(turn_on_history(context, plain.string(), {}, std::string("   "), std::string("a@b.c")),
              FailsWith("A name and an email are needed for the first version."));
  EXPECT_FALSE(fs::exists(plain / ".git"));
}

TEST_F(GitInitTest, AnInterruptedFirstCommitIsFinishedOnTheNextCall) {
  write_text(plain / "main.c", "int main;");
  // "git init" went through; the first commit never came (it failed, or Lumo quit).
  init_repo(plain);
  HistoryStatus status = history_status(context, plain.string(), kIdentity, "");
  // A repository without a commit doesn't count as history yet, which is what lets the next call
  // finish it.
  EXPECT_FALSE(status.git);
  EXPECT_EQ(status.refuse, std::nullopt);

  auto result = turn_on_history(context, plain.string(), kIdentity, std::nullopt, std::nullopt);
  ASSERT_THAT(result, IsOk());
  // main.c and the .gitignore written by this call; the log below shows that there is a single
  // commit.
  EXPECT_EQ(result->files, 2u);
  EXPECT_EQ(fixture_git(plain, {"log", "--format=%s"}), "First version (history turned on in Lumo)\n");
  EXPECT_TRUE(history_status(context, plain.string(), kIdentity, "").git);

  // A folder inside someone's unfinished repository is that repository's: not this call's to finish.
  fs::path outer = dir / "outer";
  fs::create_directories(outer / "inner");
  init_repo(outer);
  // Only the top folder of such a repository can be finished. From inner, the repository found is
  // outer's, so the call is refused even though outer has no commit.
  EXPECT_THAT(turn_on_history(context, (outer / "inner").string(), kIdentity, std::nullopt, std::nullopt),
              FailsWith("This folder already has history."));
}

TEST_F(GitInitTest, NotAskingAgain) {
  // The list starts with an entry that is no path. The first call drops the 1 and adds "/b"; the
  // second finds "/b" there and adds nothing, which leaves ["/a","/b"].
  ASSERT_THAT(data.write_config_value("history_no_ask", ordered_json::array({1, "/a"})), IsOk());
  ASSERT_THAT(project_history_no_ask(data, "/b"), IsOk());
  ASSERT_THAT(project_history_no_ask(data, "/b"), IsOk());
  EXPECT_EQ(data.read_config()["history_no_ask"].dump(), R"(["/a","/b"])");
  // The answer is looked up by path alone: "/b" need not be an existing folder.
  EXPECT_TRUE(history_status(context, "/b", {}, "").no_ask);
  EXPECT_FALSE(history_status(context, "/c", {}, "").no_ask);
}

TEST_F(GitInitTest, TheProgramsOwnCommitIdentity) {
  // The flags say which half of an identity is already known. With both known nothing is set, with
  // neither all four variables are, and with one of them two. Git takes author and committer
  // separately, so each half needs a pair.
  EXPECT_THAT(app_commit_identity_env(true, true), IsEmpty());
  EXPECT_EQ(app_commit_identity_env(false, false),
            (platform::EnvPairs{{"GIT_AUTHOR_NAME", "Lumo"},
                                {"GIT_COMMITTER_NAME", "Lumo"},
                                {"GIT_AUTHOR_EMAIL", "noreply@lumo.invalid"},
                                {"GIT_COMMITTER_EMAIL", "noreply@lumo.invalid"}}));
  EXPECT_EQ(app_commit_identity_env(true, false).size(), 2u);
  // The environment's identity wins over git's; a blank one doesn't count.
  CommitIdentity found =
      git_identity(git, repo, {{"GIT_AUTHOR_NAME", " "}, {"GIT_AUTHOR_EMAIL", "env@example.com"}});
  // Name and email are settled one by one: the blank name falls back to the one in the
  // repository's config, while the email still comes from the environment.
  EXPECT_EQ(found.name, "Test");
  EXPECT_EQ(found.email, "env@example.com");
}

}  // namespace
}  // namespace lumo::workspace
