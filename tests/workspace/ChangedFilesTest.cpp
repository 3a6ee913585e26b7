/*
 * Runs the listing of a workspace's changed files, and the status totals made from it, against
 * real git repositories. A fixture commits a known set of files, each git test then alters the
 * tree, and the list that workspace_changed_files returns is handed on to workspace_status, so the
 * totals can be checked against the same entries. The later tests cover the line counter for
 * untracked files and the refresh that stores statuses in a data folder. Expected lists are
 * compared in order, so a change in sorting fails here as well as a change in content.
 */
#include "workspace/ChangedFiles.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/WorkspaceStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::workspace {
namespace {

using lumo::testing::binary_bytes;
using lumo::testing::commit_all;
using lumo::testing::fixture_git;
using lumo::testing::workspace_at;
using lumo::testing::write_text;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The byte 0xE9 opens a three-byte sequence in UTF-8, and the space after it can't continue one,
// so the name is invalid as text yet legal as a file name on Linux. The space also ends the hex
// escape.
const std::string kNotUtf8Name = "caf\xe9 notes.txt";

class ChangedFilesTest : public lumo::testing::RepoTest {
 protected:
  ChangedFilesTest() {
    write_text(repo / "keep.txt", "kept\n");
    write_text(repo / "edit me.txt", "one\ntwo\nthree\n");
    write_text(repo / "staged.txt", "s1\ns2\n");
    write_text(repo / "gone.txt", "g1\ng2\ng3\n");
    write_text(repo / "old name.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
    write_text(repo / kNotUtf8Name, "x\n");
    write_text(repo / "blob.bin", binary_bytes(4096));
    // Committed with the rest, so the ignore rule is in force without .gitignore turning up as a
    // change itself.
    write_text(repo / ".gitignore", "*.log\n");
    commit_all(repo, "first");
  }

  // A linked worktree on the branch "feature" from main, as workspaces are made.
  records::Workspace feature_workspace() {
    lumo::testing::worktree_add(repo, worktree, "feature", "main");
    records::Workspace workspace = lumo::testing::worktree_record(repo, "ws1", "feature", worktree);
    workspace.branch = "feature";
    return workspace;
  }

  // Initialised after the base class, which owns dir. Nothing exists at this path until
  // feature_workspace() adds the worktree.
  fs::path worktree = dir / "feature tree";
};

TEST_F(ChangedFilesTest, RootWorkspaceListsEveryKindOfUncommittedChange) {
  // Replacing "two" by "TWO" counts as one line removed and one added, and "four" adds the second:
  // +2 -1.
  write_text(repo / "edit me.txt", "one\nTWO\nthree\nfour\n");  // +2 -1, not staged
  write_text(repo / "staged.txt", "s1\ns2\ns3\n");              // +1, staged
  fixture_git(repo, {"add", "staged.txt"});
  fs::remove(repo / "gone.txt");                              // -3
  fixture_git(repo, {"mv", "old name.txt", "new name.txt"});  // a rename, staged
  write_text(repo / kNotUtf8Name, "x\ny\n");                  // +1, a name that is not UTF-8
  write_text(repo / "blob.bin", binary_bytes(5000));          // binary: no counts
  // The last line has no newline and still counts, which gives 2 and not 1.
  write_text(repo / "new file.txt", "line one\nline two");    // untracked, 2 lines
  write_text(repo / "raw.bin", binary_bytes(100));            // untracked binary
  // By default git's status names an untracked folder once, as "new dir/". The list must name the
  // file inside it instead, or its three lines would not be counted.
  fs::create_directories(repo / "new dir");
  write_text(repo / "new dir" / "inner.txt", "1\n2\n3\n");  // untracked in an untracked folder
  write_text(repo / "skip.log", "ignored\n");

  auto changes = workspace_changed_files(git, workspace_at(repo), clock);
  // The order is part of the contract: changes to tracked files come first, sorted by path, then
  // the untracked ones, sorted again. That is why "new dir/inner.txt" follows "staged.txt". The
  // ignored skip.log is absent, and the last member is false throughout because nothing has been
  // committed since.
  EXPECT_THAT(
      changes,
      ElementsAre(ChangedFile{"blob.bin", "M", 0, 0, false}, ChangedFile{kNotUtf8Name, "M", 1, 0, false},
                  ChangedFile{"edit me.txt", "M", 2, 1, false}, ChangedFile{"gone.txt", "D", 0, 3, false},
                  ChangedFile{"new name.txt", "R", 0, 0, false}, ChangedFile{"staged.txt", "M", 1, 0, false},
                  ChangedFile{"new dir/inner.txt", "??", 3, 0, false},
                  ChangedFile{"new file.txt", "??", 2, 0, false}, ChangedFile{"raw.bin", "??", 0, 0, false}));
  // Every path leads back to its file, byte for byte.
  for (const ChangedFile& change : changes) {
    if (change.status == "D") continue;
    EXPECT_TRUE(fs::exists(repo / change.path)) << change.path;
  }

  // The root workspace has no merge base.
  GitStatus status = workspace_status(git, workspace_at(repo), std::nullopt, changes);
  // The totals are sums over the list: added is 1 + 2 + 1 + 3 + 2 = 9 and removed is 1 + 3 = 4.
  // Without a merge base there is no committed share, so the pending numbers equal the totals.
  EXPECT_EQ(status, (GitStatus{.exists = true,
                               .git = true,
                               .changed = 9,
                               .pending = 9,
                               .ahead = 0,
                               .base = "main",
                               .branch = "main",
                               .added = 9,
                               .removed = 4,
                               .added_committed = 0,
                               .removed_committed = 0,
                               .added_pending = 9,
                               .removed_pending = 4}));
  EXPECT_EQ(
      git_status_value(status).dump(),
      R"({"git":true,"exists":true,"changed":9,"pending":9,"ahead":0,"base":"main","branch":"main",)"
      R"("added":9,"removed":4,"added_committed":0,"removed_committed":0,"added_pending":9,"removed_pending":4})");
  // The front end's form keeps the members' order; bytes that are not UTF-8 show as U+FFFD.
  EXPECT_EQ(changed_files_json({changes[1]}),
            "[{\"path\":\"caf\xef\xbf\xbd "
            "notes.txt\",\"status\":\"M\",\"added\":1,\"removed\":0,\"committed\":false}]");
}

// A list past the bound is cut to it and says how many there were.
TEST(ChangedFilesJsonTest, ACutListSaysHowManyItShowsOfHowMany) {
  // Two entries over the limit, so that "shown" and "total" differ by a number the test can tell
  // apart.
  std::vector<ChangedFile> many(kWorkspaceFileListLimit + 2, ChangedFile{"a.txt", "M", 1, 0, false});
  many.back().path = "last.txt";
  const auto reply = nlohmann::json::parse(changed_files_json(many));
  // The printed reply is cut to 200 characters because a failure would otherwise dump the whole
  // list.
  ASSERT_TRUE(reply.is_object()) << reply.dump().substr(0, 200);
  EXPECT_EQ(reply["shown"], kWorkspaceFileListLimit);
  EXPECT_EQ(reply["total"], kWorkspaceFileListLimit + 2);
  ASSERT_EQ(reply["files"].size(), kWorkspaceFileListLimit);
  EXPECT_EQ(reply["files"][0], (nlohmann::json{{"path", "a.txt"}, {"status", "M"}, {"added", 1}, {"removed", 0},
                                               {"committed", false}}));
  // Exactly at the limit the reply is a bare array again; the object with "shown", "total" and
  // "files" appears only above it. A reader of this JSON has to handle both shapes.
  many.resize(kWorkspaceFileListLimit);
  EXPECT_TRUE(nlohmann::json::parse(changed_files_json(many)).is_array());
}

TEST_F(ChangedFilesTest, WorktreeWorkspaceSeparatesCommittedFromPendingWork) {
  records::Workspace workspace = feature_workspace();
  write_text(worktree / "edit me.txt", "one\ntwo\nthree\nfour\nfive\n");  // +2
  fixture_git(worktree, {"mv", "old name.txt", "moved name.txt"});
  commit_all(worktree, "feature work");
  // Main moves on: the comparison stays with where the branch left it.
  write_text(repo / "keep.txt", "main moved\n");
  // This commit touches keep.txt on main alone. Compared with main's tip, the feature branch would
  // seem to have changed that file too; compared with the merge base, it doesn't appear in the
  // list below.
  commit_all(repo, "main moves");

  auto clean = workspace_changed_files(git, workspace, clock);
  EXPECT_THAT(clean, ElementsAre(ChangedFile{"edit me.txt", "M", 2, 0, true},
                                 ChangedFile{"moved name.txt", "R", 0, 0, true}));
  // The merge base is what lets the status split the totals: lines between it and the branch's
  // commit are committed, the rest is pending. The branch is one commit past it, hence ahead is 1.
  GitStatus status = workspace_status(git, workspace, workspace_merge_base(git, workspace), clean);
  EXPECT_EQ(status.ahead, 1u);
  EXPECT_EQ(status.pending, 0u);
  EXPECT_EQ(status.added_committed, 2u);
  EXPECT_EQ(status.added_pending, 0u);
  EXPECT_EQ(status.branch, "feature");

  // Edited again, the file's change is pending; a new untracked file adds its lines to the pending.
  write_text(worktree / "edit me.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
  write_text(worktree / "todo.txt", "a\nb\nc\n");
  auto edited = workspace_changed_files(git, workspace, clock);
  // Counts run from the merge base to the disk, so the file shows all 3 added lines although 2 of
  // them are committed. One uncommitted edit is enough to turn the whole entry's committed flag to
  // false.
  EXPECT_THAT(edited, ElementsAre(ChangedFile{"edit me.txt", "M", 3, 0, false},
                                  ChangedFile{"moved name.txt", "R", 0, 0, true},
                                  ChangedFile{"todo.txt", "??", 3, 0, false}));
  status = workspace_status(git, workspace, workspace_merge_base(git, workspace), edited);
  EXPECT_EQ(status.pending, 2u);
  EXPECT_EQ(status.added, 6u);
  EXPECT_EQ(status.added_committed, 2u);
  EXPECT_EQ(status.added_pending, 4u);  // one line more in the edited file, three in the new one
  EXPECT_EQ(status.removed_pending, 0u);

  // A file only the status names as changed (its content equals the base) still shows, as "M".
  fixture_git(worktree, {"checkout", "-q", "main", "--", "edit me.txt"});
  // The checkout put main's three-line version on disk and in the index; the reset returns only
  // the index to the branch's commit. The file now equals the merge base but differs from HEAD, so
  // a diff against the base misses it and only git's status reports it.
  fixture_git(worktree, {"reset", "-q"});
  // Such an entry comes after the untracked files and has no counts, as there is no difference
  // from the base to count.
  EXPECT_THAT(
      workspace_changed_files(git, workspace, clock),
      ElementsAre(ChangedFile{"moved name.txt", "R", 0, 0, true}, ChangedFile{"todo.txt", "??", 3, 0, false},
                  ChangedFile{"edit me.txt", "M", 0, 0, false}));
}

TEST_F(ChangedFilesTest, MissingFolderDetachedHeadAndNoRepository) {
  // This folder is never created. The result is an empty list and a status with exists false, and
  // the branch comes from the record since no repository can be asked.
  records::Workspace gone = workspace_at(dir / "gone");
  gone.branch = "lost";
  EXPECT_TRUE(workspace_changed_files(git, gone, clock).empty());
  EXPECT_EQ(git_status_value(workspace_status(git, gone, std::nullopt, {})).dump(),
            R"({"exists":false,"changed":0,"pending":0,"ahead":0,"branch":"lost"})");

  fixture_git(repo, {"checkout", "-q", "--detach"});
  GitStatus detached = workspace_status(git, workspace_at(repo), std::nullopt, {});
  EXPECT_TRUE(detached.git);
  // In a repository git's answer wins even when it is empty: a detached HEAD gives "", not the
  // record's "main".
  EXPECT_EQ(detached.branch, "");

  fs::create_directories(dir / "plain");
  write_text(dir / "plain" / "file.txt", "x\n");
  EXPECT_TRUE(workspace_changed_files(git, workspace_at(dir / "plain"), clock).empty());
  GitStatus plain = workspace_status(git, workspace_at(dir / "plain"), std::nullopt, {});
  EXPECT_FALSE(plain.git);
  EXPECT_EQ(plain.branch, "main");  // the record's
}

TEST_F(ChangedFilesTest, LinesOfUntrackedFiles) {
  // The NUL stands at offset 8000, just after 8,000 plain bytes, and the file still counts as text
  // with one line. In nul_early it stands at offset 3, which makes the file binary with 0 lines.
  std::string nul_late(8000, 'a');
  nul_late += '\0';
  std::string nul_early = "a\nb" + std::string(1, '\0');
  // A lone carriage return doesn't end a line here: "a\rb\r" is one unfinished line, so the count
  // is 1.
  const struct {
    std::string name;
    std::string bytes;
    std::uint64_t lines;
  } cases[] = {
      {"two.txt", "a\nb", 2},    {"two-ended.txt", "a\nb\n", 2}, {"empty.txt", "", 0},
      {"nul.txt", nul_early, 0}, {"nul-late.txt", nul_late, 1},  {"cr only.txt", "a\rb\r", 1},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(untracked_line_count(dir / c.name, clock), c.lines) << c.name;
  }
  // One byte over 8 MiB, all newlines: a file that was read would give millions of lines, so 0
  // shows that the size bound applies.
  write_text(dir / "huge.txt", std::string(8 * 1024 * 1024 + 1, '\n'));
  EXPECT_EQ(untracked_line_count(dir / "huge.txt", clock), 0u);
  // The target has two lines, so 0 proves that the link isn't followed. A folder and a missing
  // path also give 0 and no error.
  fs::create_symlink(dir / "two.txt", dir / "link.txt");
  EXPECT_EQ(untracked_line_count(dir / "link.txt", clock), 0u);
  EXPECT_EQ(untracked_line_count(dir.path(), clock), 0u);
  EXPECT_EQ(untracked_line_count(dir / "missing.txt", clock), 0u);
}

TEST_F(ChangedFilesTest, RefreshStoresEachStatusOnceAndKeepsArchivedOnes) {
  platform::DataFolder data(dir / "home", clock, log);
  records::Workspace root = workspace_at(repo);
  store::save_workspace(data, root);
  records::Workspace archived = workspace_at(dir / "archived tree");
  archived.id = "old";
  // Sharing the project folder with the root workspace puts this record within reach of the
  // refresh, so its state is what has to keep it from being rewritten.
  archived.folder = repo.string();
  archived.implicit = false;
  archived.state = "archived";
  archived.git_status = git_status_value(GitStatus{.exists = false, .branch = "kept"});
  store::save_workspace(data, archived);

  write_text(repo / "edit me.txt", "changed\n");
  // The result tells whether a stored status changed: true for the first run, false for the
  // second, when the tree is as it was.
  EXPECT_TRUE(refresh_workspace_statuses(git, data, repo.string(), clock));
  EXPECT_FALSE(refresh_workspace_statuses(git, data, repo.string(), clock));
  auto stored = store::load_workspace(data, repo.string(), "main");
  ASSERT_TRUE(stored && stored->git_status);
  EXPECT_EQ(stored->git_status->get().at("changed"), 1);
  auto kept = store::load_workspace(data, repo.string(), "old");
  ASSERT_TRUE(kept && kept->git_status);
  // A recomputed status would carry the record's branch; "kept" exists only in the status saved
  // above, so finding it shows that the archived status was left alone.
  EXPECT_EQ(kept->git_status->dump(),
            R"({"exists":false,"changed":0,"pending":0,"ahead":0,"branch":"kept"})");
}

}  // namespace
}  // namespace lumo::workspace
