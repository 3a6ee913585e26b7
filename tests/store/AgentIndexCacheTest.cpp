/*
 * Exercises an index of per-file entries that is kept in memory and saved as one JSON file. `put`
 * and `prune_agent_index` change only the memory, and `update_agent_index` writes the file if
 * something changed since the last write. To see what really reached the disk, the tests open a
 * second cache on the same file and read from that. Clock, logger and folder are local to each
 * test, so no state passes between tests.
 */
#include "store/AgentIndexCache.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumo::store {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;

// Size and offset share the one argument, so entries made with different numbers compare unequal
// and a stale value shows up.
records::AgentIndexEntry entry(std::uint64_t offset) {
  records::AgentIndexEntry e;
  e.size = offset;
  e.offset = offset;
  e.head = "h";
  e.tail = "t";
  return e;
}

TEST(AgentIndexCache, WritesTheIndexIntoTheDataFolderOnlyWhenChanged) {
  FakeClock clock;
  CaptureLogger log;
  TempDir home;
  platform::DataFolder data(home.path(), clock, log);
  const auto file = home / ".lumo/agent-index.json";
  {
    AgentIndexCache index(data);
    EXPECT_EQ(index.index_file(), file);
    EXPECT_FALSE(index.get("/a.jsonl"));
    index.update_agent_index();  // nothing changed: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));
    index.put("/a.jsonl", entry(7));
    index.update_agent_index();  // creates the folder and the file
    ASSERT_TRUE(std::filesystem::exists(file));
    // The mask keeps just the permission bits, and the folder must be open to its owner alone
    // (0700).
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Deleting the file behind the cache's back shows that the decision to write rests on changes
    // in memory, not on whether the file exists.
    std::filesystem::remove(file);
    index.update_agent_index();  // written already: not again
    EXPECT_FALSE(std::filesystem::exists(file));
    index.put("/a.jsonl", entry(8));
    index.update_agent_index();
  }
  AgentIndexCache reloaded(data);
  // The value 8 replaced 7 under the same key, so the second `put` counted as a change and was
  // written.
  EXPECT_EQ(reloaded.get("/a.jsonl"), entry(8));
}

TEST(AgentIndexCache, AnUnreadableFileCountsAsEmptyAndIsReplacedAtTheNextWrite) {
  FakeClock clock;
  CaptureLogger log;
  TempDir home;
  const auto file = home / "agent-index.json";
  // One entry without "offset" spoils the whole file.
  const std::string broken =
      R"({"/x":{"size":1,"mtime":2,"ino":3,"offset":4,"head":"","tail":"","state":null,"ver":0},)"
      R"("/y":{"size":1,"mtime":2,"ino":3,"head":"","tail":"","state":null}})";
  write_text(file, broken);
  AgentIndexCache index(file, clock, log);
  // `/x` is complete in itself but is dropped along with the faulty `/y`: the file is loaded whole
  // or not at all.
  EXPECT_FALSE(index.get("/x"));
  EXPECT_EQ(read_text(file), broken);  // left alone until a write
  index.put("/z", entry(1));
  index.update_agent_index();
  AgentIndexCache reloaded(file, clock, log);
  // The write replaced the old content instead of merging with it, so `/x` is gone from the disk
  // too.
  EXPECT_FALSE(reloaded.get("/x"));
  EXPECT_EQ(reloaded.get("/z"), entry(1));

  // An entry without "ver" reads as version 0.
  write_text(file, R"({"/v":{"size":1,"mtime":2,"ino":3,"offset":4,"head":"a","tail":"b","state":{"k":1}}})");
  AgentIndexCache versionless(file, clock, log);
  ASSERT_TRUE(versionless.get("/v"));
  EXPECT_EQ(versionless.get("/v")->ver, 0u);
}

TEST(AgentIndexCache, PrunesTheEntriesOfFilesThatAreGone) {
  FakeClock clock;
  CaptureLogger log;
  TempDir home;
  const auto kept = (home / "kept.jsonl").string();
  const auto gone = (home / "gone.jsonl").string();
  write_text(kept, "");
  write_text(gone, "");
  AgentIndexCache index(home / "agent-index.json", clock, log);
  index.put(kept, entry(0));
  index.put(gone, entry(0));
  // Puts both entries on disk first. The reload at the end can then miss `gone` only if pruning
  // counted as a change and the later update wrote it.
  index.update_agent_index();
  std::filesystem::remove(gone);
  EXPECT_TRUE(index.get(gone));  // stays until pruned
  // The result is the number of entries removed, so a second run right after it gives 0.
  EXPECT_EQ(index.prune_agent_index(), 1u);
  EXPECT_EQ(index.prune_agent_index(), 0u);
  index.update_agent_index();
  AgentIndexCache reloaded(home / "agent-index.json", clock, log);
  EXPECT_TRUE(reloaded.get(kept));
  EXPECT_FALSE(reloaded.get(gone));
}

TEST(AgentIndexCache, WithoutAHomeFolderNothingIsKept) {
  FakeClock clock;
  CaptureLogger log;
  // Without a home folder there is no place for the file. `put` then drops the entry at once
  // instead of keeping it in memory, and the later calls find nothing to write or prune.
  platform::DataFolder data(std::nullopt, clock, log);
  AgentIndexCache index(data);
  index.put("/a", entry(1));
  EXPECT_FALSE(index.get("/a"));
  index.update_agent_index();
  EXPECT_EQ(index.prune_agent_index(), 0u);
}

// Many threads put and write at once (the sanitizers watch the locking); after the last write the
// file holds every entry.
TEST(AgentIndexCache, ConcurrentWritersLeaveTheNewestIndex) {
  FakeClock clock;
  CaptureLogger log;
  TempDir home;
  const auto file = home / "agent-index.json";
  AgentIndexCache index(file, clock, log);
  constexpr int kThreads = 8;
  constexpr int kPuts = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. It is
    // also part of the key, as in `/s/3-17`, so the 8 threads make 320 distinct entries and never
    // overwrite each other's.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPuts; ++i) {
        index.put("/s/" + std::to_string(t) + "-" + std::to_string(i), entry(static_cast<std::uint64_t>(i)));
        // Each `put` is followed by an update from the same thread, so no entry is left waiting
        // for a later write. If a thread could save an older copy of the index over a newer one,
        // entries would be missing after the reload.
        index.update_agent_index();
      }
    });
  }
  // The threads use `index` by reference, so they must finish before the file is read back and
  // before the locals are destroyed.
  for (auto& thread : threads)
    thread.join();
  AgentIndexCache reloaded(file, clock, log);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPuts; ++i)
      EXPECT_TRUE(reloaded.get("/s/" + std::to_string(t) + "-" + std::to_string(i))) << t << " " << i;
  }
}

}  // namespace
}  // namespace lumo::store
