/*
 * Takes a worktree through the archive and back. A snapshot commit, held by a ref under
 * "refs/lumo-archive/", keeps the files while the worktree is gone; restore_workspace then adds
 * the worktree again on its branch, lays the snapshot's files over it, saves the record as
 * "active" and tells the chat in notes what was unusual. The tests differ in what happens between
 * the two: a deleted branch, a lost ref, leftover files or a worktree that never went away. The
 * saved record drives the restore, so a test that changes its own copy has to save it first.
 */
#include "workspace/ArchiveRestore.h"

#include "Matchers.h"
#include "RestoreFixture.h"
#include "store/Transcript.h"
#include "workspace/SnapshotServices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::FailsWith;
using testing::files_below;
using testing::fixture_git;
using testing::rev_parse;
using testing::put_file;
using Files = std::map<std::string, std::string>;

// A worktree "w1" with committed, edited, untracked and deleted files and a chat, archived as the
// archive leaves it: its files in a snapshot under "refs/lumo-archive/w1", its worktree removed,
// its record "archived".
class ArchiveRestoreTest : public testing::RestoreTest {
 protected:
  ArchiveRestoreTest() {
    workspace = add_worktree("w1");
    wt = workspace.directory;
    // The restore's notes go to this chat's transcript, where notes() finds them.
    sid = add_chat("w1");
    put_file(wt / "feature.txt", "f\n");
    commit_all(wt, "feature");
    put_file(wt / "README", "edited, not committed\n");
    put_file(wt / "notes" / "todo.txt", "untracked\n");
    fs::create_symlink("feature.txt", wt / "link");
    // Taken last, so it holds the edited README, the untracked file and the link just as the
    // snapshot will see them.
    archived_files = files_below(wt);
  }

  // The snapshot has to come first, as the removal destroys the uncommitted files. Passing false
  // leaves the ref in git but not in the record.
  void archive(bool keep_ref_in_record = true) {
    auto snapshot = services->snapshot_worktree(wt, "lumo archive w1", {}, SnapshotRefresh::No);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    // The ref keeps the snapshot commit reachable; without one, git could prune it.
    fixture_git(repo, {"update-ref", "refs/lumo-archive/w1", snapshot->commit});
    // Git refuses to remove a worktree with modified or untracked files unless forced.
    fixture_git(repo, {"worktree", "remove", "--force", wt.string()});
    workspace.state = "archived";
    if (keep_ref_in_record) workspace.archive_ref = "refs/lumo-archive/w1";
    store::save_workspace(data, workspace);
  }

  // The texts of the "note" entries in transcript order; an empty result means the restore had
  // nothing unusual to tell.
  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const auto& line : store::read_transcript(data, folder, sid))
      if (line.value("kind", "") == "note") texts.push_back(line["text"].get<std::string>());
    return texts;
  }

  records::Workspace workspace;
  fs::path wt;
  std::string sid;
  Files archived_files;
};

TEST_F(ArchiveRestoreTest, BringsTheArchivedFilesBack) {
  archive();
  // Set after the archive, so the expected time can come only from the restore.
  clock.set_wall(1'760'000'000'000);
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  EXPECT_EQ(restored.state, "active");
  EXPECT_EQ(restored.archive_ref, "refs/lumo-archive/w1");
  EXPECT_EQ(restored.updated, 1'760'000'000'000u);
  // The returned record and the one on disk must be the same, or callers would go on with stale
  // data.
  EXPECT_EQ(*store::load_workspace(data, folder, "w1"), restored);
  EXPECT_EQ(files_below(wt), archived_files);
  EXPECT_EQ(fixture_git(wt, {"branch", "--show-current"}), "lumo/w1\n");
  // The empty ".context" folder a snapshot can't hold comes back with the worktree.
  EXPECT_TRUE(fs::is_directory(wt / ".context"));
  EXPECT_EQ(notes(), std::vector<std::string>());
}

TEST_F(ArchiveRestoreTest, AFailingPostCheckoutHookStillBringsTheFilesBack) {
  // Git keeps the worktree it checked out when the hook fails, and fails the add all the same.
  archive();
  const fs::path hooks = repo.parent_path() / "hooks";
  testing::make_executable(hooks / "post-checkout", "#!/bin/sh\necho 'git-lfs was not found' >&2\nexit 2\n");
  // Linked worktrees share the repository's config, so the hook also runs for the worktree being
  // added.
  fixture_git(repo, {"config", "core.hooksPath", hooks.string()});
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  EXPECT_EQ(restored.state, "active");
  EXPECT_EQ(files_below(wt), archived_files);
  EXPECT_EQ(notes(), std::vector<std::string>());
}

TEST_F(ArchiveRestoreTest, ABranchDeletedWhileArchivedComesBackWhereTheArchiveWasTaken) {
  // Read before the archive, because afterwards the folder no longer exists.
  const std::string head = rev_parse(wt);
  archive();
  // Works only once the worktree is removed, as git won't delete a branch that is checked out. The
  // capital -D is needed because main lacks the commit "feature".
  fixture_git(repo, {"branch", "-q", "-D", "lumo/w1"});
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  EXPECT_EQ(restored.state, "active");
  EXPECT_EQ(files_below(wt), archived_files);
  EXPECT_EQ(fixture_git(wt, {"branch", "--show-current"}), "lumo/w1\n");
  EXPECT_EQ(rev_parse(wt), head);
  EXPECT_EQ(notes(),
            std::vector<std::string>{"The branch lumo/w1 had been deleted since the archive: Lumo made it "
                                     "again at " +
                                     head.substr(0, 10) + ", where the archive was taken."});
}

TEST_F(ArchiveRestoreTest, FindsTheArchiveRefByName) {
  archive(/*keep_ref_in_record=*/false);
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  // The ref was found from the workspace's name, and the restored record now carries it.
  EXPECT_EQ(restored.archive_ref, "refs/lumo-archive/w1");
  EXPECT_EQ(files_below(wt), archived_files);
}

TEST_F(ArchiveRestoreTest, WithoutAnArchiveTheWorktreeComesBackOnItsBranch) {
  archive(/*keep_ref_in_record=*/false);
  fixture_git(repo, {"update-ref", "-d", "refs/lumo-archive/w1"});
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  EXPECT_EQ(restored.state, "active");
  EXPECT_FALSE(restored.archive_ref);
  // Only committed content is left: README has its first text again, and the untracked file and
  // the link are gone.
  EXPECT_EQ(files_below(wt), (Files{{"README", "hello\n"}, {"feature.txt", "f\n"}}));
  EXPECT_TRUE(fs::is_directory(wt / ".context"));
}

TEST_F(ArchiveRestoreTest, LeftoverFilesAreMovedAside) {
  archive();
  // Makes the removed folder again with a file in it; git won't add a worktree over a folder that
  // isn't empty.
  put_file(wt / "held-open.txt", "left behind\n");
  clock.set_wall(1'760'000'000'123);
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  // The name is the worktree's own plus ".left-" and the wall clock in milliseconds, here
  // 1760000000123.
  const fs::path aside = wt.parent_path() / "w1.left-1760000000123";
  EXPECT_EQ(testing::read_text(aside / "held-open.txt"), "left behind\n");
  EXPECT_EQ(files_below(wt), archived_files);
  EXPECT_EQ(notes(), std::vector<std::string>{"What was left in the folder from before the archive is kept in " +
                                              aside.string() + "."});

  // When the worktree can't be added after the move, the error ends with the same note.
  workspace.state = "archived";
  // The second round starts over: the new worktree is removed, a fresh leftover is put in its
  // place and the clock moves on, so the second folder gets a name of its own.
  fixture_git(repo, {"worktree", "remove", "--force", wt.string()});
  put_file(wt / "again.txt", "x\n");
  // A branch checked out in the project's own folder can't be a worktree's too.
  workspace.branch = "main";
  store::save_workspace(data, workspace);
  clock.set_wall(1'760'000'000'999);
  auto failed = restore_workspace(restores, folder, "w1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().ends_with(" What was left in the folder from before the archive is kept in " +
                                                 (wt.parent_path() / "w1.left-1760000000999").string() + "."))
      << failed.error().message();
  // A failed restore leaves the saved record as it was, so the workspace still counts as archived.
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->state, "archived");
}

TEST_F(ArchiveRestoreTest, ChangesStillInTheWorktreeAreHeld) {
  // Done by hand instead of with archive(), because here the worktree has to stay in place.
  auto snapshot = services->snapshot_worktree(wt, "lumo archive w1", {}, SnapshotRefresh::No);
  ASSERT_TRUE(snapshot);
  fixture_git(repo, {"update-ref", "refs/lumo-archive/w1", snapshot->commit});
  workspace.state = "archived";
  workspace.archive_ref = "refs/lumo-archive/w1";
  store::save_workspace(data, workspace);
  // README clashes with the archived text, while later.txt has no counterpart in the archive; the
  // two take different ways below.
  put_file(wt / "README", "changed after the archive\n");
  put_file(wt / "later.txt", "new\n");

  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  // The archive's files come back over the changes; a file the archive lacks stays (a restore into
  // a workspace removes no untracked file), and is in the held snapshot too.
  Files expected = archived_files;
  expected["later.txt"] = "new\n";
  EXPECT_EQ(files_below(wt), expected);
  const std::string held = fixture_git(repo, {"for-each-ref", "--format=%(refname) %(objectname)",
                                              "refs/lumo-held/restore/w1/"});
  // One line is the 26 characters of the prefix, 36 for the last part of the ref, a blank, 40 hex
  // digits and a newline: 104 in all. A second held ref would make it longer, so this also proves
  // there is just one.
  ASSERT_EQ(held.size(), std::string("refs/lumo-held/restore/w1/").size() + 36 + 1 + 40 + 1) << held;
  const std::string ref = held.substr(0, held.find(' '));
  const std::string shortened = held.substr(held.find(' ') + 1, 10);
  EXPECT_EQ(notes(), std::vector<std::string>{wt.string() + " was still there, with changes: Lumo kept them in snapshot " +
                                              shortened + " (" + ref +
                                              ") before bringing the archive back. To get a file back, run git "
                                              "restore --source " +
                                              shortened + " -- <file> there."});
  // Reads the file out of the held commit itself, by the same short hash the note gives the user.
  EXPECT_EQ(fixture_git(repo, {"show", shortened + ":later.txt"}), "new\n");
}

TEST_F(ArchiveRestoreTest, ActiveWorktreeOnlyGetsANewTime) {
  clock.set_wall(1'760'000'000'000);
  ASSIGN_OR_FAIL(records::Workspace restored, restore_workspace(restores, folder, "w1"));
  records::Workspace expected = workspace;
  expected.updated = 1'760'000'000'000u;
  EXPECT_EQ(restored, expected);
  // The edits made in the set-up are still there: nothing is put back over a worktree in use.
  EXPECT_EQ(files_below(wt), archived_files);
  EXPECT_THAT(restore_workspace(restores, folder, "nope"), FailsWith("no such workspace"));
}

TEST_F(ArchiveRestoreTest, PlainCommitsComeBackThroughGit) {
  put_file(wt / "feature.txt", "changed\n");
  // Called directly with "HEAD", a plain commit and not a snapshot: the committed "f\n" replaces
  // the edit and there is nothing to note.
  ASSIGN_OR_FAIL(auto notes, put_back_files(git, *services, wt, "HEAD", {}, ExactIndex::Yes));
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(testing::read_text(wt / "feature.txt"), "f\n");
}

}  // namespace
}  // namespace lumo::workspace
