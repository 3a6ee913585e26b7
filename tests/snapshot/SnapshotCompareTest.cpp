/*
 * Sets a commit or snapshot against a work tree edited after it, and checks which paths are
 * reported, with which modes and in which order. A test builds its files in the RestoreTest
 * repository, commits or snapshots them, then makes edits that each stand for one kind of
 * difference. Changes run from the work tree to the snapshot, so a file missing on disk shows as
 * added. The index is compared separately, and restaging must leave its listing as it was.
 */
#include "AttributeCases.h"
#include "RestoreFixture.h"
#include "snapshot/SnapshotCompare.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// Flattens each change to one line and keeps the order, so a single comparison checks status,
// modes, paths and sequence: a file missing on disk gives "A 000000 100644 del.txt".
std::vector<std::string> described(const std::vector<TreeChange>& changes) {
  std::vector<std::string> lines;
  for (const TreeChange& change : changes)
    lines.push_back(std::string(1, change.status) + " " + change.old_mode + " " + change.new_mode + " " + change.path);
  return lines;
}

class SnapshotCompareTest : public RestoreTest {
 protected:
  RepoLocation location() {
    auto found = locate_git_repo(git, repo);
    EXPECT_THAT(found, IsOk());
    return found ? *found : RepoLocation{};
  }
};

TEST_F(SnapshotCompareTest, EachKindOfDifferenceInItsOrder) {
  for (const char* name : {"del.txt", "dir.txt", "link-file.txt", "same.txt"}) write_in(repo / name, "text\n");
  write_in(repo / "eol.txt", "a\nb\n");
  fs::create_symlink("same.txt", repo / "other-link");
  fs::create_symlink("same.txt", repo / "same-link");
  commit_all(repo, "first");
  // A submodule entry: never compared, whatever stands there.
  fixture_git(repo, {"update-index", "--add", "--cacheinfo", "160000," + rev_parse(repo) + ",mod"});
  // A commit without -a records the index as it is, so the entry for mod stays although no such
  // folder is in the work tree.
  fixture_git(repo, {"commit", "-q", "-m", "submodule"});
  const std::string commit = rev_parse(repo);

  fs::remove(repo / "del.txt");
  fs::remove(repo / "dir.txt");
  fs::create_directories(repo / "dir.txt");
  fs::remove(repo / "link-file.txt");
  fs::create_symlink("same.txt", repo / "link-file.txt");
  fs::remove(repo / "other-link");
  fs::create_symlink("elsewhere", repo / "other-link");
  // The lines read the same but the bytes don't, 6 against 4, and that must count as a change.
  write_in(repo / "eol.txt", "a\r\nb\r\n");
  write_in(repo / "untracked.txt", "new\n");
  fs::create_directories(repo / "a-folder");
  write_in(repo / "left-out.txt", "new\n");

  // Of the five paths offered here, untracked.txt alone comes out as D: a-folder is a folder,
  // same.txt is in the snapshot, gone.txt isn't on disk, and the last argument leaves out
  // left-out.txt.
  ASSIGN_OR_FAIL(SnapshotComparison comparison,
                 check_snapshot_against_worktree(git, location(), commit, {},
                                                 {"untracked.txt", "a-folder", "left-out.txt", "same.txt", "gone.txt"},
                                                 {"left-out.txt"}));
  // The first mode is the work tree's, so the folder standing in place of dir.txt reads 040000.
  // The list isn't in name order: eol.txt comes after other-link.
  EXPECT_EQ(described(comparison.changes), (std::vector<std::string>{
                                               "A 000000 100644 del.txt",
                                               "M 040000 100644 dir.txt",
                                               "T 120000 100644 link-file.txt",
                                               "M 120000 120000 other-link",
                                               "M 100644 100644 eol.txt",
                                               "D 100644 000000 untracked.txt",
                                           }));
  // The new side is the snapshot's blob; the cut to 40 characters drops the newline git prints
  // after the id.
  EXPECT_EQ(comparison.changes[0].new_id, fixture_git(repo, {"rev-parse", "HEAD:del.txt"}).substr(0, 40));
  EXPECT_TRUE(comparison.inexact.empty());

  // The index answers apart from the work tree.
  EXPECT_THAT(index_paths_differing_from_commit(git, repo, commit), HasValue(std::vector<std::string>{}));
  fixture_git(repo, {"add", "eol.txt", "untracked.txt"});
  // With --cached the index entry goes and the file stays: same.txt now differs in the index, yet
  // still matches the snapshot on disk below.
  fixture_git(repo, {"rm", "-q", "--cached", "same.txt"});
  EXPECT_THAT(index_paths_differing_from_commit(git, repo, commit),
              HasValue(std::vector<std::string>{"eol.txt", "same.txt", "untracked.txt"}));

  // Which paths already hold the snapshot's content.
  EXPECT_THAT(paths_matching_snapshot(git, repo, commit, {"same.txt", "same-link", "eol.txt", "other-link", "x"}),
              HasValue(std::unordered_set<std::string>{"same.txt", "same-link"}));
  // With no paths to look at, even a missing folder gives an empty set rather than an error.
  EXPECT_THAT(paths_matching_snapshot(git, dir / "missing", commit, {}), HasValue(std::unordered_set<std::string>{}));
}

TEST_F(SnapshotCompareTest, NamesLumoWontWriteAndMissingCommitsFailClearly) {
  write_in(repo / "a\nb.txt", "text\n");
  commit_all(repo, "first");
  EXPECT_THAT(check_snapshot_against_worktree(git, location(), rev_parse(repo), {}, {}, {}),
              FailsWith("a\nb.txt: not a path Lumo will write in a repo"));
  EXPECT_THAT(check_snapshot_against_worktree(git, location(), std::string(40, 'e'), {}, {}, {}),
              FailsContaining("not a tree object"));
  EXPECT_THAT(snapshot_changes_since(git, dir.path(), rev_parse(repo), {}, {}), FailsContaining("not a git repository"));
}

TEST_F(SnapshotCompareTest, FilteredFilesAreComparedThroughTheirDriverOrNamedInexact) {
  commit_attribute_rules(repo);
  for (const AttributeCase& c : attribute_cases()) write_in(repo / c.path, c.bytes);
  write_in(repo / "plain.txt", "plain\n");
  const WorktreeSnapshot snap = take();
  // The stored blob of a filtered file differs from its bytes on disk, yet an unedited file must
  // not be reported.
  EXPECT_THAT(snapshot_changes_since(git, repo, snap.commit, {}, {}), HasValue(std::vector<std::string>{}));

  write_in(repo / "secret.rot", "Changed\n");
  write_in(repo / "plain.txt", "changed\n");
  write_in(repo / "upper.one", "hands-off files are never compared\n");
  EXPECT_THAT(snapshot_changes_since(git, repo, snap.commit, {}, {}),
              HasValue(std::vector<std::string>{"secret.rot", "plain.txt"}));

  // Without a smudge side the driver can't say what a checkout gives: inexact, after the changes.
  fixture_git(repo, {"config", "--unset", "filter.rot.smudge"});
  EXPECT_THAT(snapshot_changes_since(git, repo, snap.commit, {}, {}),
              HasValue(std::vector<std::string>{"plain.txt", "secret.rot"}));
}

TEST_F(SnapshotCompareTest, RestagingAddsOnlyTrackedFilesTheIndexAlreadyHolds) {
  write_in(repo / "same.txt", "same\n");
  write_in(repo / "edited.txt", "one\n");
  commit_all(repo, "first");
  write_in(repo / "same.txt", "same\n");  // rewritten with the same bytes
  write_in(repo / "edited.txt", "two\n");
  write_in(repo / "new.txt", "new\n");
  // Taken after the edits and before restaging. Adding edited.txt would replace the staged "one\n"
  // by "two\n", and adding new.txt would make a new entry; either would show in the listing.
  const std::string before = index_listing();
  for (NeutralSettings neutral : {NeutralSettings::No, NeutralSettings::Yes}) {
    EXPECT_THAT(restage_unchanged_paths(git, repo, {"same.txt", "edited.txt", "new.txt"}, neutral), IsOk());
    EXPECT_EQ(index_listing(), before);
  }
  EXPECT_THAT(restage_unchanged_paths(git, dir / "missing", {}, NeutralSettings::No), IsOk());
}

}  // namespace
}  // namespace lumo::snapshot
