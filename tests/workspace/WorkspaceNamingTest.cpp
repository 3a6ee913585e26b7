/*
 * Checks the automatic naming of a workspace after its chat's work, and the renames of a workspace
 * or its branch on request. Real git runs on a fixture repository, and the tests compare the
 * returned value, the stored record and the branch checked out in the worktree, which have to
 * agree. The record's `naming` flag steers the automatic path: it must be set and saved before the
 * call, and both a Named and a Kept result clear it. A rename on request clears it too, which is
 * how it wins over a naming still under way.
 */
#include "workspace/WorkspaceNaming.h"

#include "Eventually.h"
#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "platform/GitDiscovery.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace lumo::workspace {
namespace {

using records::Workspace;
using testing::FailsWith;
using testing::fixture_git;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class WorkspaceNamingTest : public testing::WorkspaceTest {
 protected:
  // A worktree "nile" on lumo/nile waiting to be named.
  Workspace waiting(const std::string& prefix = "lumo/") {
    Workspace w = add_worktree("w1", "nile", prefix + "nile");
    // add_worktree saves a record that isn't waiting, so the flag is set here and the record saved
    // a second time.
    w.naming = true;
    // With the usual prefix the record's own field stays as it was, and naming still makes "lumo/"
    // branches.
    if (prefix != "lumo/") w.branch_prefix = prefix;
    store::save_workspace(data, w);
    return w;
  }

  // A workspace of another project with this name.
  void taken(const std::string& name) {
    const fs::path other = projects / "other";
    fs::create_directories(other);
    // The id is built from the name, so several taken names can stand side by side in the other
    // project.
    Workspace w = record("o-" + name, name, other.string());
    w.folder = other.string();
    store::save_workspace(data, w);
  }

  // No value means the workspace wasn't waiting, had no record, or was renamed meanwhile. Kept
  // means it was waiting but no free, usable name was found.
  std::optional<WorkNaming> name(std::optional<std::string_view> text) {
    return namer.name_workspace_branch(git, data, folder, "w1", text);
  }

  // Dereferenced without a check, so "w1" must have been saved before this is called.
  Workspace stored() { return *store::load_workspace(data, folder, "w1"); }
  // Git ends its output with a newline, which is why the expected branches end in "\n".
  std::string current_branch(const Workspace& w) {
    return fixture_git(w.directory, {"branch", "--show-current"});
  }

  WorkspaceNamer namer;
};

TEST_F(WorkspaceNamingTest, NamedOnceAfterTheChatsWork) {
  Workspace w = waiting();
  // Set after the record was saved, so an `updated` of 77'000 can only come from the naming.
  clock.set_wall(77'000);
  EXPECT_EQ(name("Login page"), (WorkNaming{WorkNaming::Outcome::Named, "login-page", false}));
  Workspace after = stored();
  EXPECT_EQ(after.name, "login-page");
  EXPECT_EQ(after.branch, "lumo/login-page");
  EXPECT_EQ(current_branch(after), "lumo/login-page\n");
  EXPECT_FALSE(after.naming);
  EXPECT_EQ(after.updated, 77'000u);
  EXPECT_EQ(after.directory, w.directory);  // the folder keeps its name
  // Once only.
  EXPECT_EQ(name("Other work"), std::nullopt);
  // The whole record is compared, so the second call may not touch `updated` either.
  EXPECT_EQ(stored(), after);
}

TEST_F(WorkspaceNamingTest, NothingToNameAndNoUsableName) {
  EXPECT_EQ(name("x"), std::nullopt);  // no record
  Workspace w = add_worktree("w1", "nile", "lumo/nile");
  EXPECT_EQ(name("Login page"), std::nullopt);  // not waiting
  EXPECT_EQ(stored(), w);

  w.naming = true;
  store::save_workspace(data, w);
  // "New chat" gives no work name. The workspace keeps "nile" and stops waiting, so text that
  // comes later won't name it.
  EXPECT_EQ(name("New chat"), (WorkNaming{WorkNaming::Outcome::Kept, "", false}));
  EXPECT_EQ(stored().name, "nile");
  EXPECT_FALSE(stored().naming);
  EXPECT_EQ(work_naming_text(WorkNaming{WorkNaming::Outcome::Kept, "", false}), "kept");
  // The third field says that the branch kept its old name; when set, it decides the text even
  // though the workspace was named.
  EXPECT_EQ(work_naming_text(WorkNaming{WorkNaming::Outcome::Named, "x", true}), "branch_kept");
  EXPECT_EQ(work_naming_text(WorkNaming{WorkNaming::Outcome::Named, "x", false}), "named");
}

TEST_F(WorkspaceNamingTest, NumberedFormsWhenTheNameIsTaken) {
  waiting();
  taken("login-page");
  // The name is taken in another project, yet it still counts. The first numbered form is 2, the
  // plain name being the first.
  EXPECT_EQ(name("Login page")->name, "login-page-2");

  Workspace w = stored();
  // Put back to waiting, because the naming above cleared the flag.
  w.naming = true;
  store::save_workspace(data, w);
  // With the plain "fix-it" below, nine names are taken. Numbers stop at 9, so nothing is left to
  // try and "login-page-2" stays.
  for (int n = 2; n <= 9; ++n)
    taken("fix-it-" + std::to_string(n));
  taken("fix-it");
  EXPECT_EQ(name("fix it"), (WorkNaming{WorkNaming::Outcome::Kept, "", false}));
  EXPECT_EQ(stored().name, "login-page-2");
  EXPECT_FALSE(stored().naming);
}

TEST_F(WorkspaceNamingTest, ATakenLongNameHasNoNumberedForm) {
  waiting();
  // 31 characters fit the limit of 32, but "-2" would make 33, so a taken name this long has no
  // other form.
  const std::string long_name(31, 'a');
  taken(long_name);
  EXPECT_EQ(name(long_name)->outcome, WorkNaming::Outcome::Kept);
}

TEST_F(WorkspaceNamingTest, APublishedBranchKeepsItsName) {
  Workspace w = waiting();
  const fs::path remote = projects / "origin.git";
  testing::add_origin(repo, remote);
  // The push puts the branch on origin, which rules out renaming it. The workspace still gets its
  // new name.
  fixture_git(w.directory, {"push", "-q", "-u", "origin", "lumo/nile"});
  EXPECT_EQ(name("Login page"), (WorkNaming{WorkNaming::Outcome::Named, "login-page", true}));
  EXPECT_EQ(stored().branch, "lumo/nile");
  EXPECT_EQ(current_branch(w), "lumo/nile\n");
}

TEST_F(WorkspaceNamingTest, ABranchTakenOnOriginInAnyCaseIsPassedOver) {
  waiting("me-");
  // Writes the remote-tracking ref directly, so no remote is needed. "ME-Fix-Login" equals
  // "me-fix-login" apart from case, and the number then goes to the workspace name and the branch
  // alike.
  fixture_git(repo, {"update-ref", "refs/remotes/origin/ME-Fix-Login", "HEAD"});
  EXPECT_EQ(name("fix login"), (WorkNaming{WorkNaming::Outcome::Named, "fix-login-2", false}));
  EXPECT_EQ(stored().branch, "me-fix-login-2");
}

TEST_F(WorkspaceNamingTest, ARenameMadeWhileTheNamesAreLookedAtWins) {
  // The naming's git stops as it asks whether the branch is on origin, until "go" is there.
  const fs::path gate = dir / "gate";
  fs::create_directories(gate);
  // The spaces around $* let " show-ref " match as a whole word wherever it stands. That command
  // reports itself through "held" and waits for "go"; the others pass straight through to the
  // ordinary git.
  testing::make_executable(gate / "git", fmt::format("#!/bin/sh\n"
                                                     "case \" $* \" in *\" show-ref \"*)\n"
                                                     "  : > '{0}/held'\n"
                                                     "  while [ ! -e '{0}/go' ]; do sleep 0.01; done ;;\n"
                                                     "esac\n"
                                                     "exec git \"$@\"\n",
                                                     gate.string()));
  platform::GitLocator locator{data, platform::PathStyle::Posix, clock, log};
  locator.remember_git_exe(*platform::git_exe_stamp(gate / "git", platform::PathStyle::Posix));
  // Only this runner uses the stopping git. The renames below use the fixture's `git`, so they can
  // finish while the naming is held.
  const GitRunner held_git{git_clock, log, {.pinned_git = &locator}};

  // One case changes the name and leaves the branch, the other does the reverse, so either kind of
  // rename has to make the naming give way.
  struct Case {
    const char* id;
    const char* place;
    std::function<Result<Workspace>()> rename;
    const char* name;
    const char* branch;
  } cases[] = {
      {"w1", "nile", [&] { return rename_workspace(git, data, folder, "w1", "My Feature"); }, "my-feature",
       "lumo/nile"},
      {"w2", "amazon", [&] { return rename_workspace_branch(git, data, folder, "w2", "mine"); }, "amazon",
       "lumo/mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Workspace w = add_worktree(c.id, c.place, std::string("lumo/") + c.place);
    w.naming = true;
    store::save_workspace(data, w);
    // Starts with a value, so finding none afterwards proves that the call returned none.
    std::optional<WorkNaming> naming{WorkNaming{}};
    std::thread namer_thread(
        [&] { naming = namer.name_workspace_branch(held_git, data, folder, c.id, "Login page"); });
    const bool held = testing::eventually([&] { return fs::exists(gate / "held"); });
    // Stands as the failure to report if the naming never reached the gate.
    Result<Workspace> renamed = Error("the naming never reached its git");
    if (held) renamed = c.rename();
    // Written even when "held" never showed up: a git that arrives late would otherwise wait for
    // ever, and the join with it.
    testing::write_text(gate / "go", "");
    namer_thread.join();
    // Both files have to go before the next case. A leftover "held" would start the rename too
    // early, and a leftover "go" would let git run on without stopping.
    fs::remove(gate / "held");
    fs::remove(gate / "go");
    // Checked after the join, because leaving the test with a thread still joinable would end the
    // whole program.
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();

    EXPECT_EQ(naming, std::nullopt);  // the naming gave way
    const Workspace after = *store::load_workspace(data, folder, c.id);
    EXPECT_EQ(after.name, c.name);
    EXPECT_EQ(after.branch, c.branch);
    EXPECT_FALSE(after.naming);
    EXPECT_EQ(current_branch(after), std::string(c.branch) + "\n");
  }
}

TEST_F(WorkspaceNamingTest, RenamingAWorkspace) {
  Workspace w = waiting();
  taken("andes");
  // With the root saved, "main" is found and refused for being the root, not for being unknown.
  store::save_workspace(data, root_workspace());

  EXPECT_THAT(rename_workspace(git, data, folder, "nope", "x1"), FailsWith("no such workspace"));
  EXPECT_THAT(rename_workspace(git, data, folder, "../w1", "x1"), FailsWith("no such workspace"));
  EXPECT_THAT(rename_workspace(git, data, folder, "main", "x1"),
              FailsWith("the root workspace keeps its name"));
  EXPECT_THAT(rename_workspace(git, data, folder, "w1", "x"),
              FailsWith("a workspace name needs 2–32 letters or digits"));
  // The typed name is normalized before it is compared, so "Andes" meets the "andes" of the other
  // project.
  EXPECT_THAT(rename_workspace(git, data, folder, "w1", "Andes"),
              FailsWith("another workspace is already called \"andes\""));
  // The same name in other letters changes nothing.
  ASSIGN_OR_FAIL(auto same, rename_workspace(git, data, folder, "w1", "Nile"));
  EXPECT_EQ(same, w);
  // Even the waiting flag survives, so the workspace can still be named after its chat's work.
  EXPECT_EQ(stored(), w);

  clock.set_wall(88'000);
  ASSIGN_OR_FAIL(auto renamed, rename_workspace(git, data, folder, "w1", "My Feature"));
  EXPECT_EQ(renamed.name, "my-feature");
  // A name chosen on request ends the waiting, so automatic naming won't replace it later.
  EXPECT_FALSE(renamed.naming);
  EXPECT_EQ(renamed.updated, 88'000u);
  EXPECT_EQ(renamed.branch, "lumo/nile");  // the branch keeps its name
  EXPECT_EQ(stored(), renamed);
}

TEST_F(WorkspaceNamingTest, RenamingABranch) {
  Workspace w = add_worktree("w1", "nile", "lumo/nile");
  fixture_git(repo, {"branch", "lumo/taken"});
  store::save_workspace(data, root_workspace());

  EXPECT_THAT(rename_workspace_branch(git, data, folder, "nope", "x"), FailsWith("no such workspace"));
  EXPECT_THAT(rename_workspace_branch(git, data, folder, "main", "x"),
              FailsWith("the root workspace has no Lumo branch to rename"));
  EXPECT_THAT(rename_workspace_branch(git, data, folder, "w1", "?!"), FailsWith("branch name is empty"));
  // Names git refuses, and a branch that exists: nothing changes.
  EXPECT_THAT(rename_workspace_branch(git, data, folder, "w1", "a..b"),
              FailsWith("\"lumo/a..b\" isn't a branch name git accepts"));
  EXPECT_THAT(rename_workspace_branch(git, data, folder, "w1", "x.lock"),
              FailsWith("\"lumo/x.lock\" isn't a branch name git accepts"));
  // Becomes "lumo/taken" first, which is the branch made above.
  EXPECT_THAT(rename_workspace_branch(git, data, folder, "w1", "Taken"),
              testing::FailsContaining("already exists"));
  EXPECT_EQ(stored(), w);
  EXPECT_EQ(current_branch(w), "lumo/nile\n");
  // The same branch: nothing to do.
  ASSIGN_OR_FAIL(auto same, rename_workspace_branch(git, data, folder, "w1", "nile"));
  EXPECT_EQ(same, w);

  ASSIGN_OR_FAIL(auto typed, rename_workspace_branch(git, data, folder, "w1", "Fix Typo"));
  EXPECT_EQ(typed.branch, "lumo/fix-typo");
  EXPECT_EQ(current_branch(w), "lumo/fix-typo\n");
  EXPECT_EQ(typed.name, "nile");
  // A name with a slash is taken as the full branch name and gets no "lumo/" in front.
  ASSIGN_OR_FAIL(auto slashed, rename_workspace_branch(git, data, folder, "w1", "feature/x"));
  EXPECT_EQ(slashed.branch, "feature/x");
  EXPECT_EQ(stored().branch, "feature/x");
  // The old copy `w` still serves here, as the worktree's folder doesn't move when its branch is
  // renamed.
  EXPECT_EQ(current_branch(w), "feature/x\n");
}

}  // namespace
}  // namespace lumo::workspace
