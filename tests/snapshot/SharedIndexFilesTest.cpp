// The kept index is written split: its shared halves in the git folder come and go with it alone,
// the user's own split index and its shared half are never touched, a file changed within the
// second of an index write is still seen, and a shared half that went missing costs one rebuild.
#include "snapshot/Snapshot.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <system_error>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

class SharedIndexFilesTest : public RepoTest {
 protected:
  SharedIndexFilesTest() {
    fixture_git(repo, {"config", "user.name", "Test"});
    fixture_git(repo, {"config", "user.email", "test@example.com"});
    for (int n = 0; n < 10; ++n) write_text(repo / ("f" + std::to_string(n) + ".txt"), "first\n");
    commit_all(repo, "first");
  }

  WorktreeSnapshot take() {
    auto snap = snapshot_worktree(git, repo, "turn", {});
    EXPECT_THAT(snap, IsOk());
    return snap ? *snap : WorktreeSnapshot{};
  }
  std::set<std::string> shared_indexes() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(repo / ".git"))
      if (entry.path().filename().string().starts_with("sharedindex.")) names.insert(entry.path().filename().string());
    return names;
  }
  std::string held(const WorktreeSnapshot& snap, const std::string& path) {
    return fixture_git(repo, {"cat-file", "blob", snap.commit + ":" + path});
  }
};

TEST_F(SharedIndexFilesTest, OnlyTheKeptIndexsOwnSharedIndexesGoAndTheUsersStays) {
  // The user's index is split too, and its shared half is a month old (git makes it new again
  // whenever it reads that index): git's own clean-up by age would delete it.
  fixture_git(repo, {"config", "core.splitIndex", "true"});
  fixture_git(repo, {"update-index", "--split-index"});
  const std::set<std::string> users = shared_indexes();
  ASSERT_EQ(users.size(), 1u);

  std::set<std::string> seen_ours;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::error_code ec;
    fs::last_write_time(repo / ".git" / *users.begin(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 30), ec);
    ASSERT_FALSE(ec) << "the user's shared index went";
    // Every file changes, and new ones come in place of the last round's: far past the share of
    // new entries after which git writes a new shared half.
    for (int n = 0; n < 10; ++n) {
      write_text(repo / ("f" + std::to_string(n) + ".txt"), "round " + std::to_string(round) + "\n");
      write_text(repo / ("new" + std::to_string(round) + "-" + std::to_string(n)), "new\n");
      fs::remove(repo / ("new" + std::to_string(round - 1) + "-" + std::to_string(n)));
    }
    const std::string index_before = read_text(repo / ".git" / "index");
    const WorktreeSnapshot snap = take();
    EXPECT_EQ(held(snap, "f3.txt"), "round " + std::to_string(round) + "\n");
    EXPECT_EQ(read_text(repo / ".git" / "index"), index_before);

    std::set<std::string> now = shared_indexes();
    for (const std::string& user : users) EXPECT_EQ(now.erase(user), 1u) << "the user's shared index went";
    if (round > 0) {
      // From the second snapshot on the kept index is split, with one shared half at a time.
      EXPECT_EQ(now.size(), 1u);
      seen_ours.insert(now.begin(), now.end());
    }
  }
  EXPECT_GT(seen_ours.size(), 1u);  // new shared halves were written, and the old ones went
  EXPECT_EQ(fixture_git(repo, {"status", "--porcelain", "--", "f3.txt"}), " M f3.txt\n");
}

// Two indexes of the same entries write shared halves of the same name: the kept index, split
// beside the user's split index of the same files, may link the user's shared half, which stays
// when the kept index moves on to a new one.
TEST_F(SharedIndexFilesTest, ASharedHalfAnotherIndexLinksToStays) {
  fixture_git(repo, {"update-index", "--split-index"});
  const std::set<std::string> users = shared_indexes();
  ASSERT_EQ(users.size(), 1u);
  take();
  take();
  ASSERT_EQ(read_text(repo / ".git" / "lumo-snapshot-index.shared"), *users.begin() + "\n");

  // Far past the share of new entries after which git writes a new shared half.
  for (int n = 0; n < 10; ++n) write_text(repo / ("new-" + std::to_string(n)), "new\n");
  EXPECT_EQ(held(take(), "new-3"), "new\n");
  EXPECT_NE(read_text(repo / ".git" / "lumo-snapshot-index.shared"), *users.begin() + "\n");
  EXPECT_TRUE(fs::exists(repo / ".git" / *users.begin()));
  EXPECT_EQ(fixture_git(repo, {"status", "--porcelain", "--", "f4.txt"}), "");
}

// Indexes of version 4 (which "feature.manyFiles" turns on) compress their paths: their links
// are followed all the same, so old shared halves never pile up.
TEST_F(SharedIndexFilesTest, IndexesOfEveryVersionLeaveOneSharedHalf) {
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(version);
    fixture_git(repo, {"config", "index.version", version});
    fs::remove(repo / ".git" / "lumo-snapshot-index");  // a new kept index, in this version
    for (int round = 0; round < 3; ++round) {
      for (int n = 0; n < 10; ++n) {
        write_text(repo / ("v" + std::to_string(round) + "-" + std::to_string(n)), "new\n");
        fs::remove(repo / ("v" + std::to_string(round - 1) + "-" + std::to_string(n)));
      }
      const WorktreeSnapshot snap = take();
      EXPECT_EQ(held(snap, "v" + std::to_string(round) + "-3"), "new\n");
      EXPECT_LE(shared_indexes().size(), 1u) << round;
    }
  }
}

TEST_F(SharedIndexFilesTest, SameSizeEditsWithinTheSecondOfTheIndexWriteAreSeen) {
  take();
  take();  // the kept index is split now, and its state describes it
  // Each edit keeps the size and lands within the second the kept index was last written in.
  for (const char* content : {"third\n", "forth\n", "fifth\n", "sixth\n"}) {
    SCOPED_TRACE(content);
    write_text(repo / "f1.txt", content);
    write_text(repo / "f7.txt", content);
    const WorktreeSnapshot snap = take();
    EXPECT_EQ(held(snap, "f1.txt"), content);
    EXPECT_EQ(held(snap, "f7.txt"), content);
    EXPECT_EQ(held(snap, "f2.txt"), "first\n");
  }
}

TEST_F(SharedIndexFilesTest, AMissingSharedHalfCostsOneRebuild) {
  take();
  write_text(repo / "f1.txt", "changed\n");
  take();
  const std::set<std::string> ours = shared_indexes();
  ASSERT_EQ(ours.size(), 1u);
  fs::remove(repo / ".git" / *ours.begin());

  write_text(repo / "f2.txt", "changed too\n");
  const WorktreeSnapshot snap = take();
  EXPECT_EQ(held(snap, "f1.txt"), "changed\n");
  EXPECT_EQ(held(snap, "f2.txt"), "changed too\n");
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line.starts_with("[lumo] snapshot: starting the kept index again: ");
  EXPECT_TRUE(logged);
  write_text(repo / "f3.txt", "and this\n");
  EXPECT_EQ(held(take(), "f3.txt"), "and this\n");
}

}  // namespace
}  // namespace lumo::snapshot
