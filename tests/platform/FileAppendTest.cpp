/*
 * Appends to real files from several threads, reads them back by byte range, and checks how a
 * replaced file is told from one that only grew. The range tests open a path, ask the open file
 * for its size and generation, and compare that generation with the one a later open of the same
 * path gives. Both ways of opening, in two steps or in one, must agree.
 */
#include "platform/FileAppend.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "base/Thread.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::HasValue;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;

TEST(FileAppend, EachAppendIsWholeAndKnowsWhereItLanded) {
  TempDir dir;
  const auto path = dir / "log.jsonl";
  EXPECT_THAT(append_to_file(path, "first\n"), HasValue(0u));
  std::vector<std::thread> threads;
  // The outer vector has its full size before a thread starts and each thread pushes only into its
  // own entry, so no lock is needed; the offsets may be read only after the joins.
  std::vector<std::vector<std::uint64_t>> offsets(4);
  CaptureLogger log;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(base::spawn_named(
        "appender",
        [&, t] {
          const std::string line = std::string(20'000, static_cast<char>('a' + t)) + "\n";
          // A failed append is stored as the highest 64-bit value, so the substr below throws
          // out_of_range instead of taking it for a real offset.
          for (int i = 0; i < 25; ++i)
            offsets[t].push_back(append_to_file(path, line).value_or(~0ULL));
        },
        log));
  }
  for (auto& thread : threads)
    thread.join();
  const std::string text = read_text(path);
  // The first line takes 6 bytes, and 4 threads with 25 appends each add 100 lines of 20,001
  // bytes: 2,000,106 in all. Overlapping writes would leave the file shorter.
  ASSERT_EQ(text.size(), 6 + 100 * 20'001u);
  for (int t = 0; t < 4; ++t)
    for (std::uint64_t at : offsets[t])
      EXPECT_EQ(text.substr(at, 20'001), std::string(20'000, static_cast<char>('a' + t)) + "\n");
  EXPECT_FALSE(append_to_file(dir / "no" / "folder", "x"));
}

TEST(FileRange, RangesAndGenerations) {
  TempDir dir;
  const auto path = dir / "t";
  write_text(path, "0123456789");
  FakeClock clock;
  auto file = open_read_retry(path, clock);
  ASSERT_TRUE(file);
  auto info = open_file_info(*file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 10u);
  EXPECT_GT(info->generation, 0u);
  EXPECT_LT(info->generation, 1ULL << 53);
  // The end is exclusive, so 2 to 5 gives bytes 2, 3 and 4. An end past the file is cut to its
  // size, and a start past it gives an empty success, not an error.
  EXPECT_THAT(read_file_range(*file, 2, 5), HasValue(std::string("234")));
  EXPECT_THAT(read_file_range(*file, 8, ~0ULL), HasValue(std::string("89")));
  EXPECT_THAT(read_file_range(*file, 20, 30), HasValue(std::string()));

  // Appending keeps the generation; every replacement through a rename gets a new one, even
  // when the file system hands out an inode number an earlier version had.
  std::set<std::uint64_t> generations{info->generation};
  ASSERT_TRUE(append_to_file(path, "more"));
  EXPECT_EQ(open_file_info(*open_read_retry(path, clock))->generation, info->generation);
  for (int i = 0; i < 4; ++i) {
    write_text(dir / "tmp", "new");
    std::filesystem::rename(dir / "tmp", path);
    generations.insert(open_file_info(*open_read_retry(path, clock))->generation);
  }
  // The first generation plus one for each of four renames; a repeated one would collapse in the
  // set.
  EXPECT_EQ(generations.size(), 5u);
}

// The open that looks at the file once sees what the open and the separate look see, and refuses
// what open_read_retry refuses.
TEST(FileRange, OpenWithInfoAgreesWithTheTwoStepOpen) {
  TempDir dir;
  const auto path = dir / "t";
  write_text(path, "0123456789");
  FakeClock clock;
  auto opened = open_read_info_retry(path, clock);
  ASSERT_TRUE(opened);
  const auto info = open_file_info(*open_read_retry(path, clock));
  ASSERT_TRUE(info);
  EXPECT_EQ(opened->info.size, 10u);
  EXPECT_EQ(opened->info.generation, info->generation);
  EXPECT_THAT(read_file_range(opened->file, 7, ~0ULL), HasValue(std::string("789")));

  write_text(dir / "tmp", "new");
  std::filesystem::rename(dir / "tmp", path);
  EXPECT_NE(open_read_info_retry(path, clock)->info.generation, info->generation);

  auto folder = open_read_info_retry(dir.path(), clock);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), base::ErrorKind::IsDirectory);
  auto missing = open_read_info_retry(dir / "missing", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

}  // namespace
}  // namespace lumo::platform
