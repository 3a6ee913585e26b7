/*
 * Checks the list of files that changed since an earlier commit, up to a later one or, given
 * nullopt, up to the folder as it is now, and the JSON made from it. Most tests snapshot the
 * folder, change it and compare. Line endings count between two snapshots but not when the start
 * is a plain commit. What can't be compared gives an empty list, not an error.
 */
#include "workspace/TurnDiff.h"

#include "Matchers.h"
#include "SnapshotFixture.h"
#include "workspace/TurnCheckpoints.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::fixture_git;
using testing::rev_parse;
using testing::write_text;

class TurnDiffTest : public testing::SnapshotWorkspaceTest {
 protected:
  std::string snapshot_now() {
    auto commit = take_worktree_snapshot(snap, repo, "test");
    EXPECT_TRUE(commit) << commit.error().message();
    return commit ? *commit : "";
  }
};

TEST_F(TurnDiffTest, BetweenCheckpointsEveryByteCounts) {
  write_text(repo / "crlf.txt", "a\nb\n");
  write_text(repo / "edit.txt", "one\ntwo\n");
  write_text(repo / "gone.txt", "bye\n");
  commit_all(repo, "files");
  const std::string before = snapshot_now();
  write_text(repo / "crlf.txt", "a\r\nb\r\n");
  write_text(repo / "edit.txt", "one\nTWO\nthree\n");
  fs::remove(repo / "gone.txt");
  write_text(repo / "new.bin", testing::binary_bytes(64));
  const std::string after = snapshot_now();

  // Each row is path, status, lines added and lines removed, sorted by path. Both lines of
  // crlf.txt gained a carriage return, so 2 and 2. In edit.txt TWO replaces two and three is new,
  // so 2 and 1. A binary file has no lines to count.
  const std::vector<ChangedFile> expected = {
      {"crlf.txt", "M", 2, 2}, {"edit.txt", "M", 2, 1}, {"gone.txt", "D", 0, 1}, {"new.bin", "A", 0, 0}};
  EXPECT_EQ(compute_turn_diff(snap, repo, before, after), expected);
  // Against the folder as it is now: a fresh snapshot, so the same.
  EXPECT_EQ(compute_turn_diff(snap, repo, before, std::nullopt), expected);
}

TEST_F(TurnDiffTest, RenameIsListedOnceUnderItsNewName) {
  write_text(repo / "old.txt", "line 1\nline 2\nline 3\nline 4\nline 5\n");
  commit_all(repo, "old");
  const std::string before = snapshot_now();
  fs::rename(repo / "old.txt", repo / "new.txt");
  write_text(repo / "new.txt", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\n");
  const auto files = compute_turn_diff(snap, repo, before, std::nullopt);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (ChangedFile{"new.txt", "R", 1, 0}));
}

TEST_F(TurnDiffTest, PlainCommitAgainstSnapshotDropsLineEndingOnlyChanges) {
  write_text(repo / ".gitattributes", "*.txt text eol=crlf\n");
  write_text(repo / "same.txt", "a\nb\n");
  write_text(repo / "real.txt", "a\nb\n");
  commit_all(repo, "attributes");
  const std::string plain = rev_parse(repo);
  // The work tree holds the checked-out form (CRLF): the same content as the commit.
  fs::remove(repo / "same.txt");
  fs::remove(repo / "real.txt");
  // Git applies eol=crlf when it writes a file out, so both had to be removed first to be written
  // again.
  fixture_git(repo, {"checkout", "--", "same.txt", "real.txt"});
  write_text(repo / "real.txt", "a\r\nB\r\nc\r\n");
  ASSERT_EQ(testing::read_text(repo / "same.txt"), "a\r\nb\r\n");

  const auto files = compute_turn_diff(snap, repo, plain, std::nullopt);
  // B replaces b and c is new, hence 2 and 1; the first line differs only in its ending and isn't
  // counted.
  EXPECT_EQ(files, (std::vector<ChangedFile>{{"real.txt", "M", 2, 1}}));
}

TEST_F(TurnDiffTest, AChangedFileWhoseEarlierContentIsGoneIsListedWithoutCounts) {
  write_text(repo / "edit.txt", "one\ntwo\n");
  commit_all(repo, "edit");
  const std::string before = snapshot_now();
  write_text(repo / "edit.txt", "one\nTWO\n");
  // Its earlier blob is gone (as in a partial clone): the names still compare, the lines can't.
  const std::string blob = rev_parse(repo, before + ":edit.txt");
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the rest.
  fs::remove(repo / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  // Zeros here mean that the lines couldn't be counted, not that none changed.
  EXPECT_EQ(compute_turn_diff(snap, repo, before, std::nullopt), (std::vector<ChangedFile>{{"edit.txt", "M", 0, 0}}));
}

TEST_F(TurnDiffTest, NothingOutsideARepositoryOrForACommitGitLacks) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  EXPECT_TRUE(compute_turn_diff(snap, plain, "abc1234", std::nullopt).empty());
  EXPECT_TRUE(
      compute_turn_diff(snap, repo, "0123456789abcdef0123456789abcdef01234567", std::nullopt).empty());
  // Taken as an option, this would make git write its output to that file, which the last check
  // looks for.
  const std::string option = "--output=" + (dir / "written").string();
  EXPECT_TRUE(compute_turn_diff(snap, repo, option, std::nullopt).empty());
  EXPECT_FALSE(fs::exists(dir / "written"));
}

TEST(TurnDiffJson, KeysInOrder) {
  // An open end is written as null, not left out, and files stays an array when empty.
  EXPECT_EQ(turn_diff_json("abc", std::nullopt, {{"a.txt", "M", 1, 2}}),
            R"({"since":"abc","until":null,"files":[{"path":"a.txt","status":"M","added":1,"removed":2}]})");
  EXPECT_EQ(turn_diff_json("abc", "def", {}), R"({"since":"abc","until":"def","files":[]})");
}

}  // namespace
}  // namespace lumo::workspace
