/*
 * Runs real `sh` commands through run_streamed and checks the lines that reach the callback, the
 * exit status, a stop and a failed start. The fixture's run() collects the lines under a mutex,
 * because one test looks at them while the command still runs on another thread. Elsewhere `lines`
 * is read without the lock, once run() has returned or its thread is joined.
 */
#include "platform/StreamedRun.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ProcessTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace lumo::platform {
namespace {

using lumo::testing::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

struct Line {
  OutputStream stream;
  std::string text;
  bool operator==(const Line&) const = default;
};

class StreamedRunTest : public ::testing::Test {
 protected:
  StreamedRunTest() { lumo::testing::start_test_child_thread(); }

  Result<StreamedRunResult> run(std::string_view script, StreamedRunStop* stop = nullptr) {
    ProcCommand command("sh");
    command.args({"-c", script});
    return run_streamed(
        command,
        [&](OutputStream stream, std::string text) {
          std::lock_guard guard(mutex);
          lines.push_back({stream, std::move(text)});
        },
        {}, clock, log, stop);
  }

  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  std::mutex mutex;
  std::vector<Line> lines;
};

TEST_F(StreamedRunTest, LinesOfBothStreamsAndTheExitCode) {
  // The script covers a CRLF ending, a byte that is not valid UTF-8 (octal 351 is 0xE9) and a last
  // line without a newline.
  auto ended = run("printf 'one\\r\\ntwo\\n'; printf 'caf\\351\\n' >&2; printf 'last'; exit 4");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->end, StreamedEnd::Exited);
  EXPECT_EQ(ended->status, (ExitStatus{4, std::nullopt}));
  // Only the order within one stream is checked, so the lines are split by stream first.
  std::vector<Line> out, err;
  for (const Line& line : lines)
    (line.stream == OutputStream::Out ? out : err).push_back(line);
  EXPECT_THAT(out, ElementsAre(Line{OutputStream::Out, "one"}, Line{OutputStream::Out, "two"},
                               Line{OutputStream::Out, "last"}));
  // EF BF BD is U+FFFD in UTF-8, which takes the place of the lone 0xE9.
  EXPECT_THAT(err, ElementsAre(Line{OutputStream::Err, "caf\xEF\xBF\xBD"}));
}

TEST_F(StreamedRunTest, AVeryLongLineComesInPieces) {
  ASSERT_TRUE(run("head -c 150000 /dev/zero | tr '\\0' 'a'; echo"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text.size(), kMaxStreamedLine);
  EXPECT_EQ(lines[1].text.size(), kMaxStreamedLine);
  EXPECT_EQ(lines[2].text.size(), 150000 - 2 * kMaxStreamedLine);
}

TEST_F(StreamedRunTest, AStopEndsTheRunAndItsChildren) {
  StreamedRunStop stop;
  std::optional<Result<StreamedRunResult>> ended;
  std::thread runner([&] { ended = run("echo up; sleep 600", &stop); });
  // Waiting for the first line makes sure the stop meets a running command, not one that has yet
  // to start.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex);
    return !lines.empty();
  }));
  stop.stop();
  runner.join();
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->end, StreamedEnd::Stopped);

  // A stop before the start keeps the command from running.
  lines.clear();
  // The same stop object is passed again: it stays stopped after the first run.
  auto never = run("echo ran", &stop);
  ASSERT_TRUE(never);
  EXPECT_EQ(never->end, StreamedEnd::Stopped);
  EXPECT_THAT(lines, IsEmpty());
}

TEST_F(StreamedRunTest, ACommandThatCannotStart) {
  ProcCommand command("/nonexistent/program");
  auto ended = run_streamed(
      command, [](OutputStream, std::string) {}, {}, clock, log);
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().message(), ::testing::HasSubstr("/nonexistent/program"));
}

}  // namespace
}  // namespace lumo::platform
