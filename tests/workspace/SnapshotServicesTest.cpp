// The snapshot services as the workspace code gets them, on a real repository.
#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "snapshot/Services.h"

#include <gtest/gtest.h>

namespace lumo::testing {
namespace {

namespace fs = std::filesystem;

class SnapshotServicesTest : public WorkspaceTest {
 protected:
  // The base fixture is built before this member, so its git is ready here and outlives the
  // services.
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git);
};

TEST_F(SnapshotServicesTest, TakesAndReadsASnapshotWithoutTouchingTheIndex) {
  write_text(repo / "README", "changed\n");
  write_text(repo / "new.txt", "untracked\n");
  const std::string head = rev_parse(repo);

  ASSIGN_OR_FAIL(auto taken, services->snapshot_worktree(repo, "lumo test", {}, workspace::SnapshotRefresh::Yes));
  // The snapshot is a commit whose parent is the HEAD read before it was taken.
  EXPECT_EQ(rev_parse(repo, taken.commit + "^"), head);
  EXPECT_EQ(fixture_git(repo, {"show", taken.commit + ":new.txt"}), "untracked\n");
  // The blank first column of " M" means README is changed but not staged, and new.txt is still
  // untracked although the snapshot holds it.
  EXPECT_EQ(fixture_git(repo, {"status", "--porcelain"}), " M README\n?? new.txt\n");
  EXPECT_TRUE(taken.hands_off.empty());

  EXPECT_TRUE(services->read_snapshot_scope(repo, taken.commit));
  // An ordinary commit exists but has no snapshot scope, so a caller can tell the two apart.
  EXPECT_FALSE(services->read_snapshot_scope(repo, head));
  EXPECT_FALSE(services->read_snapshot_scope(repo, "0000000000000000000000000000000000000000"));
  ASSIGN_OR_FAIL(auto trailers, services->read_snapshot_trailers(repo, taken.commit));
  EXPECT_TRUE(trailers.hands_off.empty());

  ASSIGN_OR_FAIL(auto location, services->locate_git_repo(repo));
  // Compared in canonical form, since the test folder may be reached through a link that git
  // resolves.
  EXPECT_EQ(fs::canonical(location.top_level), fs::canonical(repo));
  EXPECT_EQ(services->git_dir_of(repo), location.git_dir.string());

  ASSIGN_OR_FAIL(auto blob, services->run_git_piped(repo, {}, "abc", {"hash-object", "--stdin"}));
  // This is the blob id of the three bytes abc with no line end: the input reaches git byte for
  // byte. The line end git prints after the id is kept in the answer.
  EXPECT_EQ(blob, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f\n");
}

TEST_F(SnapshotServicesTest, FolderOutsideAnyRepositoryIsRefused) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(services->locate_git_repo(plain));
  EXPECT_FALSE(services->git_dir_of(plain));
  EXPECT_FALSE(services->claim_repo_restore(plain));
  EXPECT_FALSE(services->snapshot_worktree(plain, "lumo test", {}, workspace::SnapshotRefresh::No));
}

TEST_F(SnapshotServicesTest, ClaimIsHeldUntilReleased) {
  ASSIGN_OR_FAIL(auto claim, services->claim_repo_restore(repo));
  // The same thread passes through its own claim.
  ASSIGN_OR_FAIL(auto again, services->claim_repo_restore(repo));
  again->release();
  claim->release();
  claim->release();  // a second release gives nothing back twice
}

}  // namespace
}  // namespace lumo::testing
