#include "store/detail/BlockReader.h"

#include "CaptureLogger.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "platform/FileAccess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::store::detail {
namespace {

using lumo::testing::TempDir;
using lumo::testing::write_text;

// Bytes that show where each came from, so that a block out of order or read twice is seen,
// with a line feed now and then.
std::string numbered_bytes(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i)
    text += std::to_string(i) + (i % 7 == 0 ? "\n" : ",");
  text.resize(size);
  return text;
}

// Read ahead or where asked, from any offset and in blocks that wrap the ring many times, the
// blocks put together are the file from the offset on; after the end each call says so again.
TEST(BlockReader, GivesTheFileFromTheOffsetInOrder) {
  TempDir dir;
  const auto path = dir / "session.jsonl";
  const std::string text = numbered_bytes(200'000);
  write_text(path, text);
  lumo::testing::CaptureLogger log;
  auto file = platform::open_read(path);
  ASSERT_TRUE(file);
  struct Case {
    std::uint64_t offset;
    std::size_t block_size;
    std::uint64_t expected;  // decides whether it reads ahead
  };
  const Case cases[] = {{0, 4096, 0},
                        {0, 4096, kReadAheadFrom},
                        {12'345, 1000, kReadAheadFrom},
                        {199'999, 4096, kReadAheadFrom},
                        {200'000, 4096, kReadAheadFrom},
                        {0, 300'000, 0}};
  for (const auto& c : cases) {
    BlockReader blocks(*file, c.offset, c.block_size, c.expected, log);
    std::string read;
    std::vector<std::size_t> feeds;
    while (true) {
      const auto block = blocks.next();
      ASSERT_TRUE(block) << c.offset << " " << c.block_size;
      if (block->bytes.empty()) break;
      ASSERT_LE(block->bytes.size(), c.block_size);
      for (const auto feed : block->line_feeds)
        feeds.push_back(read.size() + feed);
      read += block->bytes;
    }
    EXPECT_EQ(read, text.substr(c.offset)) << c.offset << " " << c.block_size;
    std::vector<std::size_t> expected_feeds;
    for (std::size_t at = 0; (at = read.find('\n', at)) != std::string::npos; ++at)
      expected_feeds.push_back(at);
    EXPECT_EQ(feeds, expected_feeds) << c.offset << " " << c.block_size;
    for (int again = 0; again < 2; ++again) {
      const auto block = blocks.next();
      ASSERT_TRUE(block);
      EXPECT_TRUE(block->bytes.empty());
    }
  }
}

// A reader left before the end (the caller had read enough) stops its thread and goes.
TEST(BlockReader, EndsWhenLeftBeforeTheEnd) {
  TempDir dir;
  const auto path = dir / "session.jsonl";
  write_text(path, numbered_bytes(100'000));
  lumo::testing::CaptureLogger log;
  auto file = platform::open_read(path);
  ASSERT_TRUE(file);
  for (int taken = 0; taken < 4; ++taken) {
    BlockReader blocks(*file, 0, 1024, kReadAheadFrom, log);
    for (int i = 0; i < taken; ++i)
      ASSERT_TRUE(blocks.next());
  }
}

// A caller that stops after the first block has the file read no further: the thread that reads
// ahead starts with the second block. A process held to one processor reads where asked: the
// thread could only take turns with the caller.
TEST(BlockReader, ReadsAheadFromTheSecondBlockWhereTwoProcessorsRun) {
  TempDir dir;
  const auto path = dir / "session.jsonl";
  write_text(path, numbered_bytes(100'000));
  lumo::testing::CaptureLogger log;
  auto file = platform::open_read(path);
  ASSERT_TRUE(file);
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this machine lets the test run on one processor only";
  {
    BlockReader blocks(*file, 0, 1024, kReadAheadFrom, log);
    ASSERT_TRUE(blocks.next());
    EXPECT_EQ(lumo::testing::threads_named("session-read"), 0);
    ASSERT_TRUE(blocks.next());
    EXPECT_EQ(lumo::testing::threads_named("session-read"), 1);
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &one);
    break;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  std::string read;
  {
    BlockReader blocks(*file, 0, 1024, kReadAheadFrom, log);
    for (auto block = blocks.next(); block && !block->bytes.empty(); block = blocks.next()) read += block->bytes;
    EXPECT_EQ(lumo::testing::threads_named("session-read"), 0);
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(read, numbered_bytes(100'000));
}

}  // namespace
}  // namespace lumo::store::detail
