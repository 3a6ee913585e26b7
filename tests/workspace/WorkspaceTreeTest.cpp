/*
 * Lists workspace folders one level at a time and reveals single items, against a real repository
 * with links, ignored names and names that differ in letter case. The fixture's constructor lays
 * out and commits the tree, and the tests compare whole listings, so adding an item there changes
 * the expected lists below. Paths are given relative to the workspace, and those that lead out of
 * it are refused with different messages depending on how they do so.
 */
#include "workspace/WorkspaceTree.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::FailsWith;
using lumo::testing::workspace_at;
using lumo::testing::write_text;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Takes the name from behind the last slash, or the whole path if there is none: "sub/build" gives
// "build" and "apple" gives "apple". The values are name, path, whether it is a folder, and
// whether it is ignored.
records::FolderEntry file(std::string path, bool ignored = false) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  return {name, path, false, ignored};
}
// A folder is never marked as ignored here, since ignored folders don't appear in a listing at
// all.
records::FolderEntry folder(std::string path) {
  records::FolderEntry entry = file(std::move(path));
  entry.dir = true;
  return entry;
}

class WorkspaceTreeTest : public lumo::testing::RepoTest {
 protected:
  WorkspaceTreeTest() {
    // The first rule matches folders only, the second matches files at any depth, which gives one
    // ignored item of each kind.
    write_text(repo / ".gitignore", "ignored-dir/\n*.secret\n");
    for (const char* name : {"apple", "Banana", "cherry", "Alpha.txt", "key.secret"})
      write_text(repo / name, "x\n");
    fs::create_directories(repo / "zeta");
    fs::create_directories(repo / "build");
    fs::create_directories(repo / "node_modules" / "pkg");
    fs::create_directories(repo / "ignored-dir");
    write_text(repo / "ignored-dir" / "inside.txt", "x\n");
    fs::create_directories(repo / "sub");
    write_text(repo / "sub" / "build", "a file named build\n");
    // A file "build" and a folder "Build" side by side need a file system that tells letter case
    // apart. Neither is the folder name "build" that listings leave out.
    fs::create_directories(repo / "sub" / "Build");
    fs::create_directories(repo / "sub" / "empty");
    // One link stays inside the workspace and the other leads out of it. Both are listed as plain
    // files, but only the second is refused when it is opened or revealed.
    fs::create_directory_symlink(repo / "zeta", repo / "zeta link");
    fs::create_directory_symlink(dir.path(), repo / "out link");
    commit_all(repo, "first");
  }
};

TEST_F(WorkspaceTreeTest, OneLevelAtATimeWithHiddenAndIgnoredItems) {
  // A path of blanks stands for the workspace's top folder, as the empty path does in the tests
  // below.
  auto top = workspace_file_tree(git, workspace_at(repo), "  ");
  ASSERT_TRUE(top) << top.error().message();
  // Folders first; names by their lower-case form; links are never folders; ".git", "build",
  // "node_modules" and the ignored folder are left out; the ignored file is marked.
  EXPECT_THAT(*top, ElementsAre(folder("sub"), folder("zeta"), file(".gitignore"), file("Alpha.txt"),
                                file("apple"), file("Banana"), file("cherry"), file("key.secret", true),
                                file("out link"), file("zeta link")));

  // The slash at the end is accepted and doesn't show up doubled in the entries' paths.
  auto sub = workspace_file_tree(git, workspace_at(repo), "sub/");
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_THAT(*sub, ElementsAre(folder("sub/Build"), folder("sub/empty"), file("sub/build")));
  // An empty folder gives an empty list, not an error. Git doesn't track empty folders, so the
  // entry for it above must come from the disk.
  EXPECT_THAT(workspace_file_tree(git, workspace_at(repo), "sub/empty"),
              lumo::testing::HasValue(std::vector<records::FolderEntry>{}));

  // Fixes the order of the keys and the compact form without blanks.
  EXPECT_EQ(
      records::write_folder_entries_json({file("a b"), folder("d")}),
      R"([{"name":"a b","path":"a b","dir":false,"ignored":false},{"name":"d","path":"d","dir":true,"ignored":false}])");
}

TEST_F(WorkspaceTreeTest, LinkedWorktreeAndPlainFolder) {
  fs::path linked = dir / "linked";
  lumo::testing::worktree_add(repo, linked, "side");
  auto top = workspace_file_tree(git, workspace_at(linked), "");
  ASSERT_TRUE(top) << top.error().message();
  // Confirms what the loop below relies on: in a linked worktree ".git" is a regular file, so it
  // has to be hidden as a file too and not just as a folder.
  EXPECT_TRUE(fs::is_regular_file(linked / ".git"));
  for (const records::FolderEntry& entry : *top)
    EXPECT_NE(entry.name, ".git");

  fs::path plain = dir / "plain";
  fs::create_directories(plain);
  // No ignore rules apply outside a repository, so this file is listed unmarked although its name
  // matches the pattern used in the fixture.
  write_text(plain / "notes.secret", "x\n");
  // The byte e9 alone isn't valid UTF-8. The entry is kept and the byte is replaced by U+FFFD, the
  // three bytes ef bf bd, in both the name and the path.
  write_text(plain / "caf\xe9", "x\n");
  auto listed = workspace_file_tree(git, workspace_at(plain), "");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(*listed, ElementsAre(records::FolderEntry{"caf\xef\xbf\xbd", "caf\xef\xbf\xbd", false, false},
                                   file("notes.secret")));
}

TEST_F(WorkspaceTreeTest, PathsOutsideTheWorkspaceAndUnreadableFolders) {
  const records::Workspace workspace = workspace_at(repo);
  EXPECT_THAT(workspace_file_tree(git, workspace, "out link"),
              FailsWith("that path leads outside the workspace"));
  // The part behind the link isn't created here, yet the answer is about the link leading out and
  // not about a missing file.
  EXPECT_THAT(workspace_file_tree(git, workspace, "out link/elsewhere"),
              FailsWith("that path leads outside the workspace"));
  EXPECT_THAT(workspace_file_tree(git, workspace, "../repo"), FailsWith("paths may not leave the workspace"));
  // Counted step by step, this goes down to "sub", back up to the top and then one level above it,
  // so starting inside doesn't help.
  EXPECT_THAT(workspace_file_tree(git, workspace, "sub/../.."),
              FailsWith("paths may not leave the workspace"));
  EXPECT_THAT(workspace_file_tree(git, workspace, "/etc"),
              FailsWith("a path inside the workspace is needed"));
  // Errors from the system carry the path as it was asked for. For the top folder that path is
  // empty, so the message stands without a prefix.
  EXPECT_THAT(workspace_file_tree(git, workspace, "apple"), FailsWith("apple: Not a directory"));
  EXPECT_THAT(workspace_file_tree(git, workspace, "nowhere"),
              FailsWith("nowhere: No such file or directory"));
  EXPECT_THAT(workspace_file_tree(git, workspace_at(dir / "gone"), ""),
              FailsWith("No such file or directory"));
}

TEST_F(WorkspaceTreeTest, RevealShowsOnlyWhatIsInside) {
  std::vector<fs::path> shown;
  // Stands in for the file manager: it notes each path and reports success. The size check at the
  // end proves that none of the refused requests got this far.
  RevealItem reveal = [&](const fs::path& path) -> Result<void> {
    shown.push_back(path);
    return {};
  };
  const records::Workspace workspace = workspace_at(repo);
  EXPECT_THAT(reveal_workspace_file(reveal, workspace, ""), lumo::testing::IsOk());
  EXPECT_THAT(reveal_workspace_file(reveal, workspace, "sub/build"), lumo::testing::IsOk());
  // The callback receives resolved absolute paths, so the expected ones are built from
  // canonical(repo). An empty path reveals the workspace folder itself.
  EXPECT_THAT(shown, ElementsAre(fs::canonical(repo), fs::canonical(repo) / "sub/build"));

  EXPECT_THAT(reveal_workspace_file(reveal, workspace, "deleted.txt"),
              FailsWith("deleted.txt doesn't exist"));
  EXPECT_THAT(reveal_workspace_file(reveal, workspace, "out link"),
              FailsWith("that path leads outside the workspace"));
  EXPECT_THAT(reveal_workspace_file(reveal, workspace_at(dir / "gone"), "x"),
              FailsWith("workspace folder: No such file or directory"));
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace lumo::workspace
