// The comparisons as the workspace code reaches them through the snapshot services.
#include "RestoreFixture.h"
#include "snapshot/Services.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;

// Takes a snapshot of two committed files, then edits one and stages a new one, so that the work
// tree and the index each differ from the snapshot when the services are asked.
TEST_F(RestoreTest, ServicesCompareTheWorkTreeAndTheIndexWithASnapshot) {
  auto services = make_snapshot_services(git);
  write_in(repo / "same.txt", "same\n");
  write_in(repo / "edited.txt", "one\n");
  commit_all(repo, "first");
  const WorktreeSnapshot snap = take();
  write_in(repo / "edited.txt", "two\n");
  write_in(repo / "new.txt", "new\n");
  fixture_git(repo, {"add", "new.txt"});

  EXPECT_THAT(services->snapshot_changes_since(repo, snap.commit, {"new.txt"}, {}),
              HasValue(std::vector<std::string>{"edited.txt", "new.txt"}));
  // Of the three paths only same.txt comes back, the one whose content is still the snapshot's.
  EXPECT_THAT(services->snapshot_paths_to_restore(repo, snap.commit, {"same.txt", "edited.txt", "new.txt"}),
              HasValue(std::set<std::string>{"same.txt"}));
  // new.txt is in the index but not in the snapshot.
  EXPECT_THAT(services->tracked_paths_at(repo, snap.commit), HasValue(std::vector<std::string>{"new.txt"}));
}

}  // namespace
}  // namespace lumo::snapshot
