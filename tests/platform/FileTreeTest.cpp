/*
 * Builds small trees of files, folders and symbolic links, and checks that looking, listing,
 * removing and linking act on the entry itself unless the function's name says it follows links.
 * Failures are matched by the system call or error text in their message.
 */
#include "platform/FileTree.h"

#include "Matchers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

TEST(FileTree, KindsWithoutFollowingLinks) {
  TempDir dir;
  write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "missing", dir / "broken-link");

  EXPECT_THAT(entry_kind(dir / "file"), HasValue(EntryKind::File));
  EXPECT_THAT(entry_kind(dir / "folder"), HasValue(EntryKind::Folder));
  EXPECT_THAT(entry_kind(dir / "folder-link"), HasValue(EntryKind::Link));
  EXPECT_THAT(entry_kind(dir / "broken-link"), HasValue(EntryKind::Link));
  EXPECT_EQ(entry_kind(dir / "missing").error().kind(), base::ErrorKind::NotFound);
  // A link to nothing is still an entry, so it exists here, while the checks that follow links
  // answer false for it.
  EXPECT_TRUE(path_exists(dir / "broken-link"));
  EXPECT_FALSE(path_exists(dir / "missing"));
  EXPECT_TRUE(is_folder_following_links(dir / "folder-link"));
  EXPECT_FALSE(is_folder_following_links(dir / "broken-link"));
  EXPECT_TRUE(exists_following_links(dir / "folder-link"));
  EXPECT_TRUE(exists_following_links(dir / "file"));
  EXPECT_FALSE(exists_following_links(dir / "broken-link"));

  auto names = list_folder(dir.path());
  ASSERT_THAT(names, IsOk());
  // The system lists a folder in no fixed order, so the names are sorted before they are compared.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"broken-link", "file", "folder", "folder-link"}));
  EXPECT_THAT(list_folder(dir / "file"), FailsContaining("opendir"));
}

TEST(FileTree, RemovingNeverReachesThroughALink) {
  TempDir dir, outside;
  write_text(outside / "keep", "mine");
  fs::create_directories(dir / "tree" / "sub");
  write_text(dir / "tree" / "sub" / "f", "x");
  fs::create_directory_symlink(outside.path(), dir / "tree" / "link");
  fs::create_directory_symlink(outside.path(), dir / "top-link");

  // The folder still has entries, so rmdir fails and leaves the whole tree for remove_tree.
  EXPECT_THAT(remove_empty_folder(dir / "tree"), FailsContaining("rmdir"));
  EXPECT_THAT(remove_tree(dir / "tree"), IsOk());
  EXPECT_THAT(remove_file(dir / "top-link"), IsOk());
  // Both links led to this folder; the file survives only if the links were removed and not what
  // they point at.
  EXPECT_EQ(read_text(outside / "keep"), "mine");
  EXPECT_EQ(lumo::testing::list_names(dir.path()), std::vector<std::string>{});
  EXPECT_THAT(remove_file(dir / "top-link"), FailsContaining("unlink"));
}

TEST(FileTree, LinkOrCopyGivesASecondName) {
  TempDir dir;
  write_text(dir / "program", "bytes");
  ASSERT_THAT(link_or_copy_file(dir / "program", dir / "lumo_ask"), IsOk());
  // True only when both names lead to the same file on disk, so a copy would fail here: within one
  // folder a hard link is expected.
  EXPECT_TRUE(fs::equivalent(dir / "program", dir / "lumo_ask"));
  EXPECT_THAT(link_or_copy_file(dir / "program", dir / "lumo_ask"), FailsContaining("File exists"));
  EXPECT_THAT(link_or_copy_file(dir / "missing", dir / "x"), FailsContaining("No such file"));
}

}  // namespace
}  // namespace lumo::platform
