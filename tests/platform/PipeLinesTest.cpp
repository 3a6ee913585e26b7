#include "platform/PipeLines.h"

#include "CaptureLogger.h"
#include "platform/ChildOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace lumo::platform {
namespace {

using ::testing::ElementsAre;

struct Split {
  std::vector<std::string> lines;
  std::vector<std::string> log;
};

// The lines of `bytes`, fed in pieces of `step` bytes (0: all at once).
Split split(std::string_view bytes, const LineCap& cap, std::size_t step) {
  lumo::testing::CaptureLogger log;
  Split out;
  LineSplitter splitter(cap, log);
  const LineSink keep = [&](std::string line) {
    out.lines.push_back(std::move(line));
    return true;
  };
  for (std::size_t at = 0; at < bytes.size(); at += step == 0 ? bytes.size() : step)
    EXPECT_TRUE(splitter.feed(bytes.substr(at, step == 0 ? bytes.size() : step), keep));
  EXPECT_TRUE(splitter.finish(keep));
  out.log = log.lines();
  return out;
}

// However the bytes arrive, the same lines come out; a line over the cap is skipped with one log
// line, or cut into pieces that keep UTF-8 whole.
TEST(PipeLines, SplitsTheSameWhateverTheReadsAndKeepsTheCap) {
  const LineCap skip{4, LongLine::Skip, {}};
  const LineCap cut{4, LongLine::Cut, {}};
  const std::string skipped = "[lumo] skipped a line of a child's output longer than 4 bytes";
  struct Case {
    const char* name;
    std::string bytes;
    LineCap cap;
    std::vector<std::string> lines;
    std::size_t skips;
  } cases[] = {
      {"line ends", "one\r\ntwo\n\nthree", LineCap{}, {"one", "two", "", "three"}, 0},
      {"a carriage return inside a line stays", "a\rb\n\r", LineCap{}, {"a\rb", ""}, 0},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\n",
       LineCap{},
       {"a\xef\xbf\xbd"
        "b"},
       0},
      {"a long line skipped", "abcdefg\nok\nabcd\n", skip, {"ok", "abcd"}, 1},
      {"a carriage return counts toward the cap", "abcd\r\nabc\r\n", skip, {"abc"}, 1},
      {"a long last line skipped", "ok\nabcdef", skip, {"ok"}, 1},
      {"a long line cut", "abcdefghij\nok\n", cut, {"abcd", "efgh", "ij", "ok"}, 0},
      {"no empty piece after a whole number of caps", "abcdefgh\nx", cut, {"abcd", "efgh", "x"}, 0},
      {"a cut keeps a character whole",
       "abc\xc3\xa9"
       "d\n",
       cut,
       {"abc",
        "\xc3\xa9"
        "d"},
       0},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {0, 1, 3}) {
      const Split got = split(c.bytes, c.cap, step);
      EXPECT_EQ(got.lines, c.lines) << c.name << ", reads of " << step;
      EXPECT_EQ(got.log, std::vector<std::string>(c.skips, skipped)) << c.name << ", reads of " << step;
    }
  }
  const Split noted = split("abcdefg\n", LineCap{4, LongLine::Skip, "[acp] too long"}, 0);
  EXPECT_THAT(noted.log, ElementsAre("[acp] too long"));
}

TEST(PipeLines, ALineThatAnswersFalseStopsTheSplitting) {
  lumo::testing::CaptureLogger log;
  for (LongLine longer : {LongLine::Skip, LongLine::Cut}) {
    LineSplitter splitter(LineCap{4, longer, {}}, log);
    std::vector<std::string> lines;
    const LineSink first_only = [&](std::string line) {
      lines.push_back(std::move(line));
      return false;
    };
    EXPECT_FALSE(splitter.feed(longer == LongLine::Cut ? "abcdefgh\nz\n" : "ab\ncd\n", first_only));
    EXPECT_EQ(lines.size(), 1u);
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// A real pipe, with a line far larger than the pipe holds: it is skipped, what follows is read, and
// the last line counts without a line end.
TEST(PipeLines, ReadsAPipeToItsEnd) {
  Pipe pipe;
  std::thread writer([&] {
    const std::string bytes = "first\n" + std::string(300 * 1024, 'x') + "\nsecond\nlast";
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(pipe.write, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    pipe.close_write();
  });
  lumo::testing::CaptureLogger log;
  std::vector<std::string> lines;
  const LinesRead read = read_pipe_lines(
      pipe.read,
      [&](std::string line) {
        lines.push_back(std::move(line));
        return true;
      },
      LineCap{64 * 1024, LongLine::Skip, {}}, log);
  writer.join();
  EXPECT_EQ(read.end, LinesEnd::Ended);
  EXPECT_THAT(lines, ElementsAre("first", "second", "last"));
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] skipped a line of a child's output longer than 65536 bytes"));
}

TEST(PipeLines, AWakeEndsTheReadingWithoutTheUnfinishedLine) {
  Pipe pipe;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  ASSERT_EQ(::write(pipe.write, "whole\nhalf", 10), 10);
  std::vector<std::string> lines;
  lumo::testing::CaptureLogger log;
  const LineSink keep = [&](std::string line) {
    lines.push_back(std::move(line));
    std::uint64_t one = 1;
    EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    return true;
  };
  EXPECT_EQ(read_pipe_lines(pipe.read, keep, LineCap{}, log, wake).end, LinesEnd::Woken);
  EXPECT_THAT(lines, ElementsAre("whole"));
  ::close(wake);
}

// The whole output keeps its first bytes up to the cap and reads the rest away.
TEST(PipeLines, TheWholeOutputIsCapped) {
  Pipe pipe;
  std::thread writer([&] {
    const std::string bytes(200 * 1024, 'y');
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(pipe.write, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    pipe.close_write();
  });
  File read(pipe.read);
  pipe.read = -1;
  const std::string kept = read_child_output(std::move(read), 1000);
  writer.join();
  EXPECT_EQ(kept, std::string(1000, 'y'));
}

// An output reader ends at the output's end; its stop wakes a reading that a program left behind
// still holds open (without the wake the join would wait for that program forever).
TEST(PipeLines, AnOutputReaderEndsAtTheEndOrWhenStoppedWhileTheOutputStaysOpen) {
  lumo::testing::CaptureLogger log;
  auto take = [](Pipe& pipe) {
    File read(pipe.read);
    pipe.read = -1;
    return read;
  };
  {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write, "one\n", 4), 4);
    auto lines = std::make_shared<LineChannel>();
    auto reader = OutputReader::forward_lines("test-lines", take(pipe), lines, log);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(lines->recv(), std::optional<std::string>("one"));
    reader->stop();
    EXPECT_EQ(lines->recv(), std::nullopt);
    EXPECT_TRUE(lines->closed());
  }
  {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write, "all of it", 9), 9);
    pipe.close_write();
    auto output = std::make_shared<base::Channel<std::string>>(1);
    auto reader = OutputReader::read_whole("test-whole", take(pipe), output, log);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(output->recv(), std::optional<std::string>("all of it"));
  }
  {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write, "partial", 7), 7);
    auto output = std::make_shared<base::Channel<std::string>>(1);
    auto reader = OutputReader::read_whole("test-whole", take(pipe), output, log);
    ASSERT_TRUE(reader) << reader.error().message();
    reader->stop();
    // Woken before the end: nothing is sent, and the channel tells the receiver it is over.
    EXPECT_EQ(output->recv(), std::nullopt);
  }
}

}  // namespace
}  // namespace lumo::platform
