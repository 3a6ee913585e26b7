/*
 * Checks the files through which a command in a terminal window is followed: the command writes
 * `pid` and `done`, watch_terminal_run turns them into an outcome, and write_reply_file leaves a
 * `reply` to be read. Real shell processes write the files, while a FakeClock takes the watcher's
 * waits, so limits of seconds or hours cost no real time.
 */
#include "platform/TerminalRun.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::eventually;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using Kind = TerminalRunOutcome::Kind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pid_runs(Pid pid) {
  return process_identity(pid).has_value();
}

// A command as the terminal window runs one: it writes its pid, then does `script`.
ChildProcess start_marked(const fs::path& folder, const std::string& script) {
  // The folder follows the script as an argument, so the shell sees it as $0 and its path needs no
  // escaping inside the script. The pid is written under another name and then moved, so `pid`
  // never exists half-written.
  ProcCommand command("/bin/sh");
  command.args({"-c", "echo $$ > \"$0/pid.tmp\" && mv \"$0/pid.tmp\" \"$0/pid\"; " + script, folder.string()});
  auto child = command_spawn(command);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

TEST(TerminalRunTest, ARealCommandThatFinishesOrDies) {
  TempDir dir;
  FakeClock clock;
  // It finishes and writes its exit code.
  ChildProcess finished = start_marked(dir.path(), "echo ' -1' > \"$0/done\"");
  // The shell has ended before the watch starts, so the outcome must come from `done` and not from
  // the dead pid. The blank before -1 is skipped.
  ASSERT_TRUE(finished.wait());
  EXPECT_EQ(watch_terminal_run(dir.path(), pid_runs, 300ms, 10s, clock), (TerminalRunOutcome{Kind::Finished, -1}));

  // It dies without writing "done".
  TempDir other;
  // exec puts sleep in the shell's place, so the pid in the file is the process that kill() ends.
  ChildProcess killed = start_marked(other.path(), "exec sleep 600");
  ASSERT_TRUE(eventually([&] { return fs::exists(other / "pid"); }));
  ASSERT_TRUE(killed.kill());
  // Until it is waited for, a killed child stays in the process table, where pid_runs might still
  // find it.
  ASSERT_TRUE(killed.wait());
  EXPECT_EQ(watch_terminal_run(other.path(), pid_runs, 300ms, 10s, clock), (TerminalRunOutcome{Kind::Ended, 0}));
}

TEST(TerminalRunTest, ADoneThatIsNoNumberCountsAsOne) {
  TempDir dir;
  FakeClock clock;
  ChildProcess child = start_marked(dir.path(), "echo soon > \"$0/done\"; exec sleep 600");
  // Both files must be there first: on the fake clock the 10 s start limit would pass before a
  // real shell gets going.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "pid") && fs::exists(dir / "done"); }));
  EXPECT_EQ(watch_terminal_run(dir.path(), pid_runs, 300ms, 10s, clock), (TerminalRunOutcome{Kind::Finished, 1}));
  EXPECT_EQ(read_terminal_done(dir.path(), clock), 1);
  (void)child.kill();
  (void)child.wait();
  fs::remove(dir / "done");
  EXPECT_EQ(read_terminal_done(dir.path(), clock), std::nullopt);
}

TEST(TerminalRunTest, NoPidWithinTheStartLimitAndTheOverallLimit) {
  TempDir dir;
  FakeClock clock;
  EXPECT_EQ(watch_terminal_run(dir.path(), pid_runs, 300ms, 2s, clock), (TerminalRunOutcome{Kind::NeverStarted, 0}));
  // With looks every 300 ms the limit is passed after seven waits, at 2.1 s; the upper bound
  // leaves room for one more.
  EXPECT_GT(clock.slept(), 2s);
  EXPECT_LT(clock.slept(), 2s + 600ms);

  // A process that runs for ever is given up after three hours.
  write_text(dir / "pid", std::to_string(current_pid()) + "\n");
  // The pid is the test's own, which runs throughout. A second clock counts the waits of this
  // watch alone.
  FakeClock long_clock;
  EXPECT_EQ(watch_terminal_run(dir.path(), pid_runs, 1min, 2s, long_clock), (TerminalRunOutcome{Kind::Ended, 0}));
  // With looks a minute apart, the 180th wait only reaches three hours and the 181st passes them.
  EXPECT_EQ(long_clock.slept(), 181min);
}

TEST(TerminalRunTest, TheReplyIsWrittenWholeForARealReader) {
  TempDir dir;
  FakeClock clock;
  lumo::testing::CaptureLogger log;
  write_text(dir / "reply", "an old reply that is longer than the new one");
  // The window waits for the reply and copies what it reads.
  ProcCommand command("/bin/sh");
  command.args({"-c", "while [ ! -e \"$0/go\" ]; do sleep 0.01; done; cat \"$0/reply\" > \"$0/got\"", dir.path().string()});
  auto reader = command_spawn(command);
  ASSERT_TRUE(reader);
  write_reply_file(dir.path(), {"ok", "path with spaces", ""}, clock, log);
  write_text(dir / "go", "");
  ASSERT_TRUE(reader->wait());
  EXPECT_EQ(read_text(dir / "got"), "ok\r\npath with spaces\r\n");
  // Nothing but the reply and the test's own two files remains, so no temporary file is left
  // behind.
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"go", "got", "reply"}));

  // A folder that is gone is no error.
  write_reply_file(dir / "missing", {"x"}, clock, log);
}

}  // namespace
}  // namespace lumo::platform
