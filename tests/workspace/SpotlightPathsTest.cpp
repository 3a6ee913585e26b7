#include "workspace/SpotlightPaths.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::fixture_git;
using testing::rev_parse;
using testing::write_text;
using Paths = std::vector<std::string>;
using PathSet = std::set<std::string>;

// A repository whose "main" holds a and d/b, and a branch "other" that drops a and adds c and
// "name with space".
class SpotlightPathsTest : public testing::RepoTest {
 protected:
  SpotlightPathsTest() {
    write_text(repo / "a", "a\n");
    fs::create_directories(repo / "d");
    write_text(repo / "d" / "b", "b\n");
    commit_all(repo, "main");
    fixture_git(repo, {"checkout", "-q", "-b", "other"});
    fs::remove(repo / "a");
    write_text(repo / "c", "c\n");
    write_text(repo / "name with space", "s\n");
    commit_all(repo, "other");
    fixture_git(repo, {"checkout", "-q", "main"});
  }
};

TEST_F(SpotlightPathsTest, TreePathsAndPathsNotInCommit) {
  EXPECT_THAT(tree_paths(git, repo, "other"), testing::HasValue(PathSet{"c", "d/b", "name with space"}));
  EXPECT_THAT(paths_not_in_commit(git, repo, "main", {"other"}), testing::HasValue(Paths{"c", "name with space"}));
  EXPECT_THAT(paths_not_in_commit(git, repo, "other", {"main", "main"}), testing::HasValue(Paths{"a"}));
  EXPECT_THAT(paths_not_in_commit(git, repo, "main", {}), testing::HasValue(Paths{}));
  // A revision that doesn't resolve, or one that looks like an option, is git's error.
  EXPECT_FALSE(paths_not_in_commit(git, repo, "main", {"nothing-here"}));
  EXPECT_FALSE(tree_paths(git, repo, "--output=x"));
  EXPECT_FALSE(fs::exists(repo / "x"));
}

TEST_F(SpotlightPathsTest, PathsDifferingFromARevision) {
  write_text(repo / "a", "changed\n");
  write_text(repo / "new", "n\n");
  // a differs from main; d/b is as committed; c and new are not in main's tree.
  EXPECT_THAT(paths_differing_from(git, repo, {"a", "c", "d/b", "new"}, "main"),
              testing::HasValue(PathSet{"a", "c", "new"}));
  // Against "other": a and new are not in its tree, c is missing from the work tree.
  EXPECT_THAT(paths_differing_from(git, repo, {"a", "c", "d/b", "new"}, "other"),
              testing::HasValue(PathSet{"a", "c", "new"}));
  EXPECT_THAT(paths_differing_from(git, repo, {"d/b"}, "other"), testing::HasValue(PathSet{}));
}

TEST_F(SpotlightPathsTest, GitPathSetKeepsPathsByteExact) {
  write_text(repo / "caf\xc3\xa9", "x\n");
  write_text(repo / "tab\there", "y\n");
  commit_all(repo, "odd names");
  EXPECT_THAT(git_path_set(git, repo, {"ls-tree", "-r", "-z", "--name-only", "HEAD"}),
              testing::HasValue(PathSet{"a", "caf\xc3\xa9", "d/b", "tab\there"}));
}

// A workspace commit adds files to a clean root whose ignored files and folders stand where they go.
TEST_F(SpotlightPathsTest, RootPathsInTheWay) {
  fixture_git(repo, {"checkout", "-q", "-b", "ws"});
  for (const char* path : {"build/out.txt", "logs", "empty", "linked", "kept/f", "deep/er/f"}) {
    fs::create_directories((repo / path).parent_path());
    write_text(repo / path, "w\n");
  }
  commit_all(repo, "workspace");
  const std::string ws = rev_parse(repo);
  fixture_git(repo, {"checkout", "-q", "main"});
  write_text(repo / ".git" / "info" / "exclude", "build\nlogs\nempty\nlinked\nkept\ndeep\n");

  fs::create_directories(dir / "elsewhere");
  write_text(repo / "build", "an ignored file where the workspace has a folder\n");
  fs::create_directories(repo / "logs" / "old");  // a folder with entries where a file comes
  fs::create_directories(repo / "empty");         // an empty folder: no obstacle
  fs::create_symlink(dir / "elsewhere", repo / "linked");    // a link, even one to a folder
  fs::create_directories(repo / "kept");          // a real folder where a folder comes
  fs::create_symlink(dir / "elsewhere", repo / "deep");    // a link where a folder comes
  EXPECT_THAT(root_paths_in_the_way(git, repo, ws), testing::HasValue(Paths{"build", "deep", "linked", "logs"}));

  fs::remove(repo / "build");
  fs::remove_all(repo / "logs");
  fs::remove(repo / "linked");
  fs::remove(repo / "deep");
  EXPECT_THAT(root_paths_in_the_way(git, repo, ws), testing::HasValue(Paths{}));
  EXPECT_FALSE(root_paths_in_the_way(git, repo, "no-such-commit"));
}

}  // namespace
}  // namespace lumo::workspace
