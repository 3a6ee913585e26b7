// The packs' own index files answer whether git still holds an object: what a pack holds is
// found in either hash, and what no readable pack holds (loose, unknown, an index without its
// pack or cut short) is left to git.
#include "snapshot/detail/PackedObjects.h"

#include "../workspace/WorkspaceFixture.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::snapshot::detail {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

class PackedObjectsTest : public ::testing::Test {
 protected:
  TempDir dir;

  // A repository with 300 files committed and packed, in the given hash.
  fs::path packed_repo(const std::string& name, const std::string& format) {
    const fs::path repo = dir / name;
    fs::create_directories(repo);
    fixture_git(repo, {"init", "-q", "--object-format=" + format});
    for (int n = 0; n < 300; ++n)
      write_text(repo / ("f" + std::to_string(n) + ".txt"), std::to_string(n) + "\n");
    commit_all(repo, "first");
    fixture_git(repo, {"repack", "-adq"});
    fixture_git(repo, {"prune-packed"});
    return repo;
  }
  static std::vector<fs::path> pack_files(const fs::path& repo, const std::string& ending) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "objects" / "pack"))
      if (entry.path().extension() == ending) found.push_back(entry.path());
    return found;
  }
};

TEST_F(PackedObjectsTest, WhatAPackHoldsIsFoundInEitherHash) {
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    const fs::path repo = packed_repo(format, format);
    const fs::path objects = repo / ".git" / "objects";
    // Every object of the commit: the first and last of each byte's run are found as well as
    // the middle.
    const std::string listing = fixture_git(repo, {"rev-list", "--objects", "--all"});
    int checked = 0;
    for (std::string_view line : base::split_lines(listing)) {
      const std::string id(line.substr(0, line.find(' ')));
      EXPECT_TRUE(listed_in_a_pack(objects, id)) << id;
      ++checked;
    }
    EXPECT_GT(checked, 300);
    const std::string tree = rev_parse(repo, "HEAD^{tree}");
    std::string other = tree;
    other.back() = other.back() == '0' ? '1' : '0';
    EXPECT_FALSE(listed_in_a_pack(objects, other));
    // A loose object is git's to find.
    write_text(repo / "new.txt", "not packed\n");
    const std::string loose(base::trim(fixture_git(repo, {"hash-object", "-w", "new.txt"})));
    EXPECT_FALSE(listed_in_a_pack(objects, loose));
    // Not an id of this repository's hash, or not lower-case hex.
    EXPECT_FALSE(listed_in_a_pack(objects, tree.substr(0, 40 == tree.size() ? 39 : 40)));
    std::string upper = tree;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != tree) {
      EXPECT_FALSE(listed_in_a_pack(objects, upper));
    }
  }
}

TEST_F(PackedObjectsTest, AnIndexWithoutItsPackOrCutShortNamesNothing) {
  const fs::path repo = packed_repo("repo", "sha1");
  const fs::path objects = repo / ".git" / "objects";
  const std::string tree = rev_parse(repo, "HEAD^{tree}");
  ASSERT_TRUE(listed_in_a_pack(objects, tree));
  const std::vector<fs::path> indexes = pack_files(repo, ".idx");
  ASSERT_EQ(indexes.size(), 1u);

  const fs::path kept = dir / "kept.idx";
  fs::copy_file(indexes[0], kept);
  // git writes its pack indexes read-only; a copy back takes the kept copy's permissions.
  for (const fs::path& file : {kept, indexes[0]})
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  for (const std::uintmax_t size :
       {std::uintmax_t{0}, std::uintmax_t{6}, std::uintmax_t{500}, std::uintmax_t{1100}}) {
    SCOPED_TRACE(size);
    fs::resize_file(indexes[0], size);
    EXPECT_FALSE(listed_in_a_pack(objects, tree));
    fs::copy_file(kept, indexes[0], fs::copy_options::overwrite_existing);
  }
  // A count of ids far beyond the file's size (the last count, then the tree's own byte's).
  {
    std::fstream bytes(indexes[0], std::ios::in | std::ios::out | std::ios::binary);
    const int first = std::stoi(tree.substr(0, 2), nullptr, 16);
    for (const int at : {255, first}) {
      bytes.seekp(8 + 4 * at);
      bytes.write("\x7f\xff\xff\xff", 4);
    }
  }
  EXPECT_FALSE(listed_in_a_pack(objects, tree));
  fs::copy_file(kept, indexes[0], fs::copy_options::overwrite_existing);
  ASSERT_TRUE(listed_in_a_pack(objects, tree));
  const std::vector<fs::path> packs = pack_files(repo, ".pack");
  ASSERT_EQ(packs.size(), 1u);
  fs::rename(packs[0], dir / "moved.pack");
  EXPECT_FALSE(listed_in_a_pack(objects, tree));
  EXPECT_FALSE(listed_in_a_pack(dir / "no-such-objects", tree));
}

}  // namespace
}  // namespace lumo::snapshot::detail
