#include "ProcStat.h"
#include "harness/updates/UpdateRun.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "harness/updates/UpdateRedaction.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace lumo::harness {
namespace {

using records::HarnessId;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::start_child_thread(base::Clock::system(), base::Logger::standard()); }

  UpdateRunResult run_sh(std::string_view script, base::Clock& clock,
                         std::optional<std::filesystem::path> log_path = std::nullopt) {
    UpdateArgv argv{"/bin/sh", {"-c", std::string(script)}, {}};
    return run_update_command(HarnessId::Codex, "0.1.0", "0.2.0", argv, "npm.cmd install x", log_path, clock, log);
  }

  CaptureLogger log;
  TempDir temp;
};

TEST(OutputTail, KeepsTheEndAndDropsThePartialFirstLine) {
  struct Case {
    std::size_t limit;
    std::vector<std::string> pieces;
    std::string kept;
  };
  const Case cases[] = {
      {8, {"abcdefgh"}, "abcdefgh"},                  // exactly the limit: all of it
      {8, {"abc\ndefgh"}, "defgh"},                   // one byte more: after the first line feed
      {8, {std::string(40, 'x')}, ""},                // no line feed in what is kept: nothing
      {8, {"12\n4567", "89\nab", "cdef"}, "ab" "cdef"},  // over twice the limit while reading
      {8, {"a\nb"}, "a\nb"},
  };
  for (const Case& c : cases) {
    OutputTail tail(c.limit);
    for (const std::string& piece : c.pieces)
      tail.append(piece);
    EXPECT_EQ(std::move(tail).finish(), c.kept);
  }
}

TEST(OutputTail, MemoryStaysBelowTwiceTheLimit) {
  OutputTail tail;
  std::string piece(65'536, 'y');
  for (int i = 0; i < 64; ++i)
    tail.append(piece);
  EXPECT_TRUE(tail.cut());
  EXPECT_EQ(std::move(tail).finish(), "");  // 4 MiB on one line keeps nothing
}

TEST(UpdateScript, PrologueCommandAndExit) {
  EXPECT_EQ(powershell_update_script("npm.cmd -v"),
            "$__u = [System.Text.UTF8Encoding]::new($false); try { [Console]::InputEncoding = $__u; "
            "[Console]::OutputEncoding = $__u } catch {}; $OutputEncoding = $__u; Remove-Variable __u; "
            "Get-ChildItem env:LUMO_* -ErrorAction SilentlyContinue | ForEach-Object { Set-Variable -Name "
            "$_.Name -Value $_.Value -Scope Global }\nnpm.cmd -v\n"
            "if ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }");
}

TEST_F(UpdateRunTest, CapturesBothStreamsAndTheExitCode) {
  auto result = run_sh("printf '  out line\\n'; printf 'err line\\n' >&2; exit 3", base::Clock::system());
  ASSERT_TRUE(result.started());
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "out line");
  EXPECT_EQ(result.errors, "err line");
  EXPECT_EQ(update_error_summary(result, false), "err line");
  EXPECT_EQ(update_error_summary(result, true), std::nullopt);
}

TEST_F(UpdateRunTest, ExactTailLimitThroughARealPipe) {
  // 262,144 bytes are kept whole; one more drops the partial first line.
  auto whole = run_sh("head -c 262143 /dev/zero | tr '\\0' 'a'; printf '\\n'", base::Clock::system());
  EXPECT_EQ(whole.output.size(), 262'143u);
  // One byte more than the limit: the kept end starts within the partial line "b", cut at its end.
  auto over = run_sh("printf 'zb\\n'; head -c 262141 /dev/zero | tr '\\0' 'a'; printf '\\n'", base::Clock::system());
  EXPECT_EQ(over.output.size(), 262'141u);
  EXPECT_EQ(over.output.find_first_not_of('a'), std::string::npos);
}

// Fake time that moves on only once a file exists, so the command gets as far as writing it.
class FileGatedClock final : public base::Clock {
 public:
  explicit FileGatedClock(std::filesystem::path gate) : m_gate(std::move(gate)) {}
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  base::MonoTime mono_now() const override { return m_fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (std::filesystem::exists(m_gate))
      m_fake.sleep_for(duration);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // waiting for the file, not for time
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }

 private:
  std::filesystem::path m_gate;
  FakeClock m_fake;
};

TEST_F(UpdateRunTest, TimeLimitEndsEverythingItStarted) {
  auto marker = temp / "child.pid";
  FileGatedClock clock(marker);
  // The command and a child it started both outlive the limit; both must end.
  auto result = run_sh("sleep 600 & echo $! > '" + marker.string() + ".tmp'; mv '" + marker.string() + ".tmp' '" +
                           marker.string() + "'; echo started; wait",
                       clock,
                       temp / "cache" / "agent-update-codex.log");
  EXPECT_TRUE(result.timed_out());
  EXPECT_EQ(update_error_summary(result, false), "timed out");
  std::string log_text = testing::read_text(temp / "cache" / "agent-update-codex.log");
  EXPECT_NE(log_text.find("Lumo: ended: timed out: stopped at its limit of 300 s, with everything it started\r\n"),
            std::string::npos);
  // The child it started is gone too (a zombie awaiting its reaper counts as gone).
  ASSERT_TRUE(std::filesystem::exists(marker));
  platform::Pid pid = std::stoi(testing::read_text(marker));
  auto gone = [&] { return testing::process_ended(pid); };
  // The kill is asynchronous: wait for it to land, not for time to pass.
  EXPECT_TRUE(testing::eventually(gone)) << "the update's child " << pid << " still runs";
}

TEST_F(UpdateRunTest, StartFailureIsLogged) {
  UpdateArgv argv{(temp / "missing-npm").string(), {"install"}, {}};
  auto log_path = temp / "cache" / "agent-update-pi.log";
  auto result =
      run_update_command(HarnessId::Pi, "1.0.0", "1.0.1", argv, "npm.cmd install", log_path, base::Clock::system(), log);
  ASSERT_FALSE(result.started());
  EXPECT_EQ(update_error_summary(result, false), std::nullopt);
  std::string text = testing::read_text(log_path);
  EXPECT_TRUE(text.starts_with("Lumo: automatic update of pi from 1.0.0 to 1.0.1, at ")) << text;
  EXPECT_NE(text.find("\r\nLumo: ended: didn't start: "), std::string::npos);
  EXPECT_TRUE(text.ends_with("--- output ---\r\n\r\n--- errors ---\r\n\r\n"));
}

TEST_F(UpdateRunTest, LogHidesSecretsAndShowsTheRun) {
  // The real clock: a fake one's sleeps pass the 300 s limit in a few spins of the wait, before a
  // slow machine has even started the shell.
  base::Clock& clock = base::Clock::system();
  auto log_path = temp / "cache" / "agent-update-codex.log";
  UpdateArgv argv{"/bin/sh", {"-c", "echo 'added 1 package'; echo 'Authorization: Bearer zzz' >&2; exit 0"}, {}};
  auto result = run_update_command(HarnessId::Codex, "0.1.0", "0.2.0", argv, "npm.cmd install\npassword=hunter2",
                                   log_path, clock, log);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.errors, "Authorization: Bearer zzz");  // the result keeps what was captured
  std::string text = testing::read_text(log_path);
  std::string hidden(kHiddenLineNotice);
  EXPECT_TRUE(text.starts_with("Lumo: automatic update of Codex from 0.1.0 to 0.2.0, at ")) << text;
  EXPECT_NE(text.find("Lumo: ran: npm.cmd install\r\n" + hidden + "\r\nLumo: ended: exit code 0\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("--- output ---\r\nadded 1 package\r\n--- errors ---\r\n" + hidden + "\r\n")) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("zzz"), std::string::npos);
}

TEST_F(UpdateRunTest, AReaderOfAPipeHeldOutsideTheJobEndsWithTheRun) {
  // A program that left the job's group and outlived its parent holds both pipes open.
  auto marker = temp / "outside.pid";
  // The command ends once that program has left, so the job's end can't reach it.
  std::string quoted = "'" + marker.string() + "'";
  UpdateArgv argv{"/bin/sh",
                  {"-c", "setsid sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600' " + quoted +
                             " & while [ ! -e " + quoted + " ]; do sleep 0.01; done; echo started; exit 0"},
                  {}};
  auto result = run_update_command(HarnessId::Codex, "0.1.0", "0.2.0", argv, "npm.cmd install x", std::nullopt,
                                   base::Clock::system(), log, {.collect_wait = std::chrono::milliseconds(200)});
  // Both readers have ended, though the pipes stay open.
  EXPECT_EQ(testing::threads_named("lumo-update-out"), 0u);
  EXPECT_EQ(testing::threads_named("lumo-update-err"), 0u);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");  // the streams never ended, so nothing of them is kept

  ASSERT_TRUE(std::filesystem::exists(marker));
  platform::Pid outside = std::stoi(testing::read_text(marker));
  EXPECT_FALSE(testing::process_ended(outside)) << "the job ended the program it should not reach";
  ::kill(outside, SIGKILL);
}

TEST(UpdateLog, HeadAndCutsOfTheRecord) {
  EXPECT_EQ(update_log_head(HarnessId::Claude, "2.1.0", "2.1.5", 42, "& 'c' install 2.1.5"),
            "Lumo: automatic update of Claude Code from 2.1.0 to 2.1.5, at 42 (unix ms)\r\n"
            "Lumo: ran: & 'c' install 2.1.5\r\n"
            "Lumo: ended: running\u2026 (it hadn't ended when this was written)\r\n");
  UpdateRunResult big;
  big.exited = true;
  big.exit_code = -1;
  big.output = std::string(200 * 1024, 'o');
  big.errors = std::string(200 * 1024, 'e');
  std::string text = update_log_record(HarnessId::OpenCode, "1.0.0", "1.1.0", 7, 9, "x", big);
  EXPECT_NE(text.find("from 1.0.0 to 1.1.0, at 7 (unix ms), 9 ms\r\n"), std::string::npos);
  EXPECT_NE(text.find("Lumo: ended: exit code -1\r\n"), std::string::npos);
  EXPECT_NE(text.find("--- output ---\r\n" + std::string(131'072, 'o') + "\r\n--- errors ---\r\n" +
                      std::string(131'072, 'e') + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lumo::harness
