#include "platform/detail/WdPaths.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace lumo::platform::detail {
namespace {

// Every lookup agrees with a plain map through a long run of placing, replacing and dropping
// descriptors. The descriptors are drawn so that many share a home slot and runs wrap past the
// table's end, where moving entries back after a removal goes wrong first.
TEST(WdPaths, AgreesWithAMapThroughPlacesAndRemovals) {
  WdPaths table;
  std::map<int, std::string> expected;
  std::mt19937 random(7);
  auto some_wd = [&] {
    const int home = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 1 : 63;
    return home + 64 * std::uniform_int_distribution<int>(0, 5)(random) +
           std::uniform_int_distribution<int>(0, 2)(random);
  };
  for (int step = 0; step < 5'000; ++step) {
    const int wd = some_wd();
    if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
      table.erase(wd);
      expected.erase(wd);
    } else {
      const std::string path = "/w/" + std::to_string(wd) + "/" + std::to_string(step);
      table.set(wd, path);
      expected[wd] = path;
    }
    for (int probe = 0; probe <= 64 * 6 + 2; ++probe) {
      const std::string* found = table.find(probe);
      auto want = expected.find(probe);
      ASSERT_EQ(found != nullptr, want != expected.end()) << "wd " << probe << " at step " << step;
      if (found) {
        ASSERT_EQ(*found, want->second) << "wd " << probe << " at step " << step;
      }
    }
  }
}

TEST(WdPaths, UnknownAndInvalidDescriptorsFindNothing) {
  WdPaths table;
  EXPECT_EQ(table.find(1), nullptr);
  table.erase(1);  // nothing to drop
  table.set(1, "/a");
  EXPECT_EQ(table.find(-1), nullptr);
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(65), nullptr);  // same home slot as 1
  ASSERT_NE(table.find(1), nullptr);
  EXPECT_EQ(*table.find(1), "/a");
}


// The reverse index follows the descriptor table as the watcher drives both: a folder made again
// gets a new descriptor while the old one's removal notice is still to come, and a descriptor the
// kernel hands out again names another folder.
TEST(WdIndex, FollowsTheFoldersThroughNewAndReusedDescriptors) {
  WdPaths paths;
  WdIndex index;
  auto place = [&](int wd, const std::string& folder) {
    if (const std::string* old = paths.find(wd); old && *old != folder) index.erase(*old, wd);
    paths.set(wd, folder);
    index.set(folder, wd, paths);
  };
  place(1, "/w/a");
  place(2, "/w/b");
  EXPECT_EQ(index.find("/w/a", paths), 1);
  EXPECT_EQ(index.find("/w/b", paths), 2);
  EXPECT_EQ(index.find("/w/c", paths), 0);

  // "/w/a" made again: watched by 3 now; the removal notice of 1 comes later.
  place(3, "/w/a");
  EXPECT_EQ(index.find("/w/a", paths), 3);
  index.erase("/w/a", 1);
  paths.erase(1);
  EXPECT_EQ(index.find("/w/a", paths), 3);

  // Descriptor 2 handed out again, for another folder: "/w/b" is watched no more.
  place(2, "/w/c");
  EXPECT_EQ(index.find("/w/b", paths), 0);
  EXPECT_EQ(index.find("/w/c", paths), 2);

  index.erase("/w/c", 2);
  paths.erase(2);
  EXPECT_EQ(index.find("/w/c", paths), 0);
  EXPECT_EQ(index.find("/w/a", paths), 3);
}

}  // namespace
}  // namespace lumo::platform::detail
