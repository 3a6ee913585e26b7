/*
 * Deletes workspaces in real git repositories and checks what is left on disk, in git's refs and
 * in the record store. Most tests save a record, call delete_workspace with the shared `removal`
 * settings, then look at the folder, the branch and the record separately, since each can outlive
 * the others. The fixture's `removal`, `restores`, `data` and `git` are shared by the steps of a
 * test, so an obstacle set for one step has to be cleared before the next. The last tests call the
 * folder, path and worktree helpers directly.
 */
#include "workspace/WorkspaceRemoval.h"

#include "Matchers.h"
#include "SnapshotFixture.h"
#include "platform/PathText.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::FailsWith;
using testing::IsOk;
using testing::fixture_git;
using testing::read_text;
using testing::rev_parse;
using testing::write_text;

class WorkspaceRemovalTest : public testing::SnapshotWorkspaceTest {
 protected:
  // The full refs/heads/ prefix keeps a tag or remote branch of the same name from counting. With
  // --verify and -q a missing ref makes git exit with an error and no text, which has_value()
  // turns into false.
  bool branch_exists(const std::string& branch) {
    return git.run_git(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + branch}).has_value();
  }
  bool record_exists(const std::string& id) { return store::load_workspace(data, folder, id).has_value(); }
};

TEST_F(WorkspaceRemovalTest, RemovedWorkCanBeBroughtBackFromItsRefs) {
  records::Workspace w = add_worktree("calm");
  const fs::path dirw = w.directory;
  write_text(dirw / "feature.txt", "committed work\n");
  commit_all(dirw, "unmerged commit");
  const std::string tip = rev_parse(dirw);
  // Left uncommitted on purpose: feature.txt can come back through the branch's commit, but
  // draft.txt can come back only through the ref that holds the files.
  write_text(dirw / "draft.txt", "never committed\n");

  ASSIGN_OR_FAIL(auto removed, delete_workspace(removal, folder, w.id));
  EXPECT_EQ(removed.id, w.id);
  EXPECT_FALSE(fs::exists(dirw));
  EXPECT_FALSE(branch_exists("lumo/calm"));
  EXPECT_FALSE(record_exists(w.id));
  EXPECT_EQ(restores.folders, std::vector<fs::path>{dirw});

  // The branch and its worktree are gone by now, so the commits survive a collection only if the
  // refs the removal wrote still reach them.
  gc_now();
  EXPECT_EQ(rev_parse(repo, removed_branch_ref(w.id)), tip);
  const std::string files = removed_files_ref(w.id);
  // The first parent of the files commit is the branch's last commit, so the saved files sit on
  // top of the committed history.
  EXPECT_EQ(rev_parse(repo, files + "^"), tip);
  // As the log says: the branch and the files come back with plain git.
  fixture_git(
      repo, {"worktree", "add", "-q", "-b", "lumo/calm", (dir / "back").string(), removed_branch_ref(w.id)});
  // With --worktree alone, restore writes the files and leaves the index and the branch as they
  // are, so draft.txt comes back untracked, as it was before the deletion.
  fixture_git(dir / "back", {"restore", "--source", files, "--worktree", "--", "."});
  EXPECT_EQ(read_text(dir / "back" / "draft.txt"), "never committed\n");
  EXPECT_EQ(read_text(dir / "back" / "feature.txt"), "committed work\n");
  EXPECT_TRUE(logged("[lumo] deleted workspace calm: git keeps its last state in " + files));
}

TEST_F(WorkspaceRemovalTest, FolderAlreadyGoneStillLosesBranchArchiveRefAndRecord) {
  records::Workspace w = add_worktree("gone");
  const fs::path dirw = w.directory;
  write_text(dirw / "f.txt", "x\n");
  const std::string archived = rev_parse(repo, "HEAD");
  fixture_git(repo, {"update-ref", "refs/lumo-archive/gone", archived});
  w.archive_ref = "refs/lumo-archive/gone";
  // delete_workspace is given just a folder and an id, so it can learn of the archive ref only
  // from the saved record.
  store::save_workspace(data, w);
  fs::remove_all(dirw);

  ASSERT_TRUE(delete_workspace(removal, folder, w.id));
  EXPECT_TRUE(restores.folders.empty());  // nothing to settle in a folder that is gone
  EXPECT_FALSE(branch_exists("lumo/gone"));
  EXPECT_FALSE(git.run_git(repo, {"rev-parse", "--verify", "-q", "refs/lumo-archive/gone"}));
  // With no folder to save files from, the files ref ends on the commit the archive ref pointed
  // at, although the archive ref itself has been deleted.
  EXPECT_EQ(rev_parse(repo, removed_files_ref(w.id)), archived);
  // Git goes on listing a worktree whose folder was deleted behind its back until the entry is
  // pruned, so the removal has to clear the registration as well.
  EXPECT_EQ(fixture_git(repo, {"worktree", "list", "--porcelain"}).find("gone"), std::string::npos);
  EXPECT_FALSE(record_exists(w.id));
}

// A workspace's branch is deleted with it unless it is also the workspace's base branch.
// "lumo/own" based on "main" goes, while "lumo/onbase" based on itself stays.
TEST_F(WorkspaceRemovalTest, BranchRules) {
  struct Case {
    std::string name;
    std::string branch;
    std::string base;
    bool branch_kept;
  } cases[] = {
      {"own", "lumo/own", "main", false},
      {"onbase", "lumo/onbase", "lumo/onbase", true},
  };
  for (const auto& c : cases) {
    records::Workspace w = add_worktree(c.name, c.name, c.branch);
    // The base is changed in the record after the worktree exists, and saving it is what makes the
    // deletion see it.
    w.base_branch = c.base;
    store::save_workspace(data, w);
    ASSERT_TRUE(delete_workspace(removal, folder, w.id)) << c.name;
    EXPECT_EQ(branch_exists(c.branch), c.branch_kept) << c.name;
  }
  // An empty branch name deletes no branch.
  records::Workspace w = record("nobranch", "nobranch", dir / "nowhere");
  w.branch = "";
  store::save_workspace(data, w);
  ASSERT_TRUE(delete_workspace(removal, folder, "nobranch"));
  EXPECT_TRUE(branch_exists("main"));
}

// All refusals hit the same workspace, and the checks at the end cover them together: files,
// branch and record are intact and no files ref exists. Each obstacle is lifted before the next
// one is set up, so every message has a single cause.
TEST_F(WorkspaceRemovalTest, RefusalsChangeNothing) {
  records::Workspace w = add_worktree("kept");
  const fs::path dirw = w.directory;
  write_text(dirw / "work.txt", "x\n");
  EXPECT_THAT(delete_workspace(removal, folder, "nope"), FailsWith("no such workspace"));
  // The root record is saved first, so that the refusal for "main" comes from the rule about the
  // project folder and not from a missing record.
  store::save_workspace(data, root_workspace());
  EXPECT_THAT(delete_workspace(removal, folder, "main"),
              FailsWith("the project folder itself can't be deleted"));

  restores.fail = "Another copy of Lumo is restoring files in this folder. Try again when it's done.";
  EXPECT_THAT(delete_workspace(removal, folder, w.id), FailsWith(*restores.fail));
  // Without the reset, the calls below would still meet this failure and not reach the obstacles
  // they set up.
  restores.fail.reset();

  // A file named like a leftover folder doesn't count; a kept folder does, named in full.
  std::string git_dir = fixture_git(dirw, {"rev-parse", "--absolute-git-dir"});
  // Drops the newline git prints after the path; left in, it would become part of the folder name
  // in the paths built below.
  git_dir.pop_back();
  const fs::path worktree_git = git_dir;
  // This file stays until the end of the test. The deletion further down gets as far as git's own
  // refusal with it in place, which shows that it doesn't block by its name.
  write_text(worktree_git / "lumo-restore-file", "");
  fs::create_directories(worktree_git / "lumo-kept-1234");
  EXPECT_THAT(
      delete_workspace(removal, folder, w.id),
      FailsWith("This workspace can't be removed yet: " + (worktree_git / "lumo-kept-1234").string() +
                " holds files an interrupted restore kept. Move out what you need, delete that folder, "
                "then try again."));
  fs::remove_all(worktree_git / "lumo-kept-1234");

  // Git refuses to remove a locked worktree: its text, and no ref left behind.
  fixture_git(repo, {"worktree", "lock", w.directory});
  // Git's message is passed on, so the test looks for a part of it and not for a whole sentence of
  // Lumo's own.
  auto locked = delete_workspace(removal, folder, w.id);
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().message().find("locked working tree"), std::string::npos)
      << locked.error().message();

  EXPECT_TRUE(fs::exists(dirw / "work.txt"));
  EXPECT_TRUE(branch_exists("lumo/kept"));
  EXPECT_TRUE(record_exists(w.id));
  EXPECT_FALSE(git.run_git(repo, {"rev-parse", "--verify", "-q", removed_files_ref(w.id)}));
}

// Without a repository there is no ref that could hold the workspace's files, so its folder stays
// on disk with its content and just the record is deleted.
TEST_F(WorkspaceRemovalTest, ProjectOutsideAnyRepositoryLosesOnlyTheRecord) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  records::Workspace w = testing::worktree_record(plain, "w1", "w1", plain / "w1");
  fs::create_directories(plain / "w1");
  write_text(plain / "w1" / "keep.txt", "x");
  store::save_workspace(data, w);
  ASSERT_TRUE(delete_workspace(removal, plain.string(), "w1"));
  EXPECT_FALSE(store::load_workspace(data, plain.string(), "w1"));
  EXPECT_TRUE(fs::exists(plain / "w1" / "keep.txt"));
}

TEST_F(WorkspaceRemovalTest, ArchiveScriptComesFromTheProjectFolder) {
  // The marker lies outside the worktree, so it outlives the deletion. Both scripts append to it,
  // so its content tells which of them ran and how often: "project\n" means the project's, once.
  const fs::path marker = dir / "marker";
  testing::write_settings(repo, "[scripts]\narchive = \"echo project >> '" + marker.string() + "'\"\n");
  commit_all(repo, "settings");
  testing::RecordingSetupApp app;
  app.agree = true;
  removal.app = &app;
  // Created after the project's settings were committed, so the worktree starts out with the
  // project's script before the branch replaces it.
  records::Workspace w = add_worktree("pr");
  // The branch (a pull request's, say) brings a script of its own: it never runs.
  testing::write_settings(w.directory, "[scripts]\narchive = \"echo branch >> '" + marker.string() + "'\"\n");
  commit_all(w.directory, "their settings");
  ASSERT_TRUE(delete_workspace(removal, folder, w.id));
  EXPECT_EQ(read_text(marker), "project\n");
}

// The archive script came with the project, as its set-up script may: it runs as the user only once
// the user agreed to its very text, and a removal nobody can be asked about goes without it.
TEST_F(WorkspaceRemovalTest, ProjectArchiveScriptRunsOnlyOnceTheUserAgreedToIt) {
  const fs::path marker = dir / "marker";
  const std::string script = "echo ran >> '" + marker.string() + "'";
  testing::write_settings(repo, "[scripts]\narchive = \"" + script + "\"\n");
  commit_all(repo, "settings");
  // A failed ASSERT_THAT returns from the lambda alone, so the test goes on with the next name.
  // Whether or not the script ran, the folder and the record must be gone.
  auto remove = [&](const std::string& name) {
    records::Workspace w = add_worktree(name);
    ASSERT_THAT(delete_workspace(removal, folder, w.id), IsOk());
    EXPECT_FALSE(fs::exists(w.directory));
    EXPECT_FALSE(record_exists(w.id));
  };

  // The test hasn't set removal.app yet, so there is nobody to ask. The script is skipped and the
  // skip is logged, but the deletion itself still succeeds.
  remove("unasked");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(
      logged("[lumo] workspace unasked: the project's archive script (.lumo/settings.toml) didn't run: it "
             "wasn't allowed"));

  testing::RecordingSetupApp app;
  removal.app = &app;
  remove("refused");
  EXPECT_FALSE(fs::exists(marker));
  app.agree = true;
  remove("agreed");
  EXPECT_EQ(read_text(marker), "ran\n");
  // The agreement is kept: the same text runs again without a question.
  app.agree = false;
  // A new question would be refused now, so the second "ran" line can come only from the agreement
  // given for "agreed".
  remove("again");
  EXPECT_EQ(read_text(marker), "ran\nran\n");

  // Four removals lead to two questions: "unasked" had no app and "again" used the kept agreement.
  // "refused" and "agreed" both asked about the same text, so a refusal isn't remembered.
  ASSERT_EQ(app.asked.size(), 2u);
  for (const ProjectScriptAsk& ask : app.asked) {
    EXPECT_EQ(ask.kind, ProjectScriptKind::Archive);
    EXPECT_EQ(ask.text, script);
    EXPECT_EQ(ask.folder, folder);
    EXPECT_EQ(ask.label, ".lumo/settings.toml");
  }
  EXPECT_EQ(app.asked[0].workspace_name, "refused");
}

// Folders nested to whatever depth still count as empty. A single file deep inside makes
// remove_dir_tree return false, and that file stays in place.
TEST(FolderTrees, RemovesOnlyTreesOfEmptyFolders) {
  testing::TempDir dir;
  fs::create_directories(dir / "empty" / "a" / "b");
  fs::create_directories(dir / "empty" / "c");
  EXPECT_FALSE(folder_holds_files(dir / "empty"));
  EXPECT_TRUE(remove_dir_tree(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));

  fs::create_directories(dir / "full" / "a" / "b");
  testing::write_text(dir / "full" / "a" / "b" / "file", "x");
  EXPECT_TRUE(folder_holds_files(dir / "full"));
  EXPECT_FALSE(remove_dir_tree(dir / "full"));
  EXPECT_TRUE(fs::exists(dir / "full" / "a" / "b" / "file"));

  // A link is content, and what it points at is never touched.
  fs::create_directories(dir / "outside" / "inner");
  fs::create_directories(dir / "linked" / "a");
  fs::create_directory_symlink(dir / "outside", dir / "linked" / "a" / "link");
  EXPECT_TRUE(folder_holds_files(dir / "linked"));
  EXPECT_FALSE(remove_dir_tree(dir / "linked"));
  // outside/inner is itself an empty folder, just what this call looks for, so it would vanish if
  // the walk went through the link.
  remove_empty_subfolders(dir / "linked");
  EXPECT_TRUE(fs::exists(dir / "outside" / "inner"));

  // A folder that doesn't exist counts as removed, so a repeated removal succeeds.
  EXPECT_TRUE(remove_dir_tree(dir / "never-there"));
}

TEST(WorktreePaths, ComparisonForm) {
  using platform::PathStyle;
  // The Windows form trims the blanks, turns backslashes into slashes, lowers the letter case and
  // drops the trailing slash. A path already in that form stays unchanged, as the next check
  // shows.
  EXPECT_EQ(normalize_worktree_path(" C:\\Users\\Me\\Lumo\\WS\\ ", PathStyle::Windows),
            "c:/users/me/lumo/ws");
  EXPECT_EQ(normalize_worktree_path("c:/users/me/lumo/ws", PathStyle::Windows), "c:/users/me/lumo/ws");
  // On POSIX the letter case is part of the name and stays; both trailing slashes go.
  EXPECT_EQ(normalize_worktree_path("/home/Me/ws//", PathStyle::Posix), "/home/Me/ws");
}

TEST_F(WorkspaceRemovalTest, WorktreeRegistration) {
  records::Workspace w = add_worktree("listed");
  EXPECT_TRUE(worktree_registered(git, repo, w.directory));
  // Both sides are compared in normalized form, so a trailing slash that git doesn't print makes
  // no difference.
  EXPECT_TRUE(worktree_registered(git, repo, w.directory + "/"));
  EXPECT_FALSE(worktree_registered(git, repo, dir / "other"));
  // Git can't answer: taken as still registered.
  EXPECT_TRUE(worktree_registered(git, dir / "no-repo-here", dir / "other"));
}

}  // namespace
}  // namespace lumo::workspace
