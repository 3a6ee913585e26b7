/*
 * Writes bytes to a file, reads them back through read_claude_lines and checks how they are split,
 * mended or skipped. A taker function gets the lines in batches and can stop the reading by
 * returning false, which the return value passes on. The search for the init line is tested on
 * plain strings.
 */
#include "harness/claude/ClaudeOutputLines.h"

#include "CaptureLogger.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using ::testing::ElementsAreArray;

struct OutputRead {
  std::vector<std::string> lines;
  // Counts everything logged during the read, so it equals the number of skipped lines only while
  // each one logs a single line and nothing else is logged.
  std::size_t skipped = 0;  // log lines
  bool whole = false;
};

// Reads `bytes` from a file (reads of a file fill the whole block, so a long line crosses them).
OutputRead read_output(const std::string& bytes, std::size_t max_line = kMaxClaudeLine) {
  testing::TempDir dir;
  testing::write_text(dir / "out", bytes);
  platform::File file(::open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC));
  testing::CaptureLogger log;
  OutputRead read;
  read.whole = read_claude_lines(
      file,
      [&](ClaudeLines batch) {
        EXPECT_FALSE(batch.end);
        EXPECT_TRUE(!batch.text.empty() && batch.text.back() == '\n') << "a batch holds whole lines";
        // The loop has no step of its own: line_at moves `at` past the line it returns.
        for (std::size_t at = 0; at < batch.text.size();) read.lines.emplace_back(batch.line_at(at));
        return true;
      },
      log, max_line);
  read.skipped = log.lines().size();
  return read;
}

TEST(ClaudeOutputLines, SplitsMendsAndSkipsLines) {
  const std::string long_line(70'000, 'x');  // crosses the end of the first read
  struct Row {
    std::string name;
    std::string bytes;
    std::size_t max_line;
    std::vector<std::string> lines;
    std::size_t skipped;
  };
  // The literals are split after \xff because a hex escape would take the following "b" as another
  // digit. A lone \xc3 before the line end becomes one replacement character. An over-long line is
  // logged when its end is found, but one cut off by the end of the file is dropped without a log
  // line.
  const Row rows[] = {
      {"line ends", "one\r\ntwo\n\nthree", kMaxClaudeLine, {"one", "two", "", "three"}, 0},
      {"carriage return inside a line stays", "a\rb\n", kMaxClaudeLine, {"a\rb"}, 0},
      {"bytes that are not UTF-8", "a\xff" "b\ncaf\xc3\xa9\n\xc3\r\n", kMaxClaudeLine,
       {"a\xEF\xBF\xBD" "b", "caf\xc3\xa9", "\xEF\xBF\xBD"}, 0},
      {"a last line alone", "\r", kMaxClaudeLine, {""}, 0},
      {"a line across reads", long_line + "\ntail\n", kMaxClaudeLine, {long_line, "tail"}, 0},
      {"over-long lines in one read and across reads", "short\n" + std::string(1'500, 'y') + "\n" +
                                                          std::string(200'000, 'z') + "\r\nafter\n",
       1'000, {"short", "after"}, 2},
      {"an over-long last line", "ok\n" + std::string(2'000, 'q'), 1'000, {"ok"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OutputRead read = read_output(row.bytes, row.max_line);
    EXPECT_TRUE(read.whole);
    EXPECT_THAT(read.lines, ElementsAreArray(row.lines));
    EXPECT_EQ(read.skipped, row.skipped);
  }
}

TEST(ClaudeOutputLines, StopsWhenTheTakerDoes) {
  testing::TempDir dir;
  testing::write_text(dir / "out", "one\n" + std::string(100'000, 'x') + "\ntwo\n");
  platform::File file(::open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC));
  testing::CaptureLogger log;
  int batches = 0;
  // The first call raises batches to 1 and returns false. A count still at 1 afterwards proves
  // that the taker was not called again, though more lines follow.
  EXPECT_FALSE(read_claude_lines(file, [&](ClaudeLines) { return ++batches < 1; }, log));
  EXPECT_EQ(batches, 1);
}

TEST(ClaudeOutputLines, FindsTheInitLine) {
  const std::string init = R"({"type":"system","subtype":"init","cwd":"/p"})";
  // Holds both words the search is about, but as values of other members, so finding the words
  // alone must not count.
  const std::string quoted = R"({"type":"user","text":"init","note":"system"})";
  const std::string other = R"({"type":"system","subtype":"status"})";
  EXPECT_TRUE(has_claude_init_line(other + "\n" + init + "\n"));
  EXPECT_FALSE(has_claude_init_line(quoted + "\n" + other + "\n"));
  EXPECT_TRUE(has_claude_init_line(quoted + "\n" + init + "\n"));
  // From a later line on, an init line before it is not seen.
  EXPECT_FALSE(has_claude_init_line(init + "\n" + other + "\n", init.size() + 1));
}

}  // namespace
}  // namespace lumo::harness
