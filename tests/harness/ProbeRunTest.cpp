/*
 * Writes small shell scripts into a temporary home and runs them through the probe functions,
 * checking how output, exit code and time limit turn into a version or a failure text. The first
 * test uses the system clock with scripts that end by themselves. The second uses a fake clock
 * that another thread moves forward, so a script sleeping 1000 s reaches its limit without a real
 * wait.
 */
#include "harness/registry/ProbeRun.h"

#include "DetectTestSupport.h"
#include "FakeClock.h"
#include "Matchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumo::harness {
namespace {

using lumo::testing::make_executable;

class ProbeRunTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;

  std::string script(std::string_view name, std::string_view body) {
    std::filesystem::path path = home / name;
    make_executable(path, "#!/bin/sh\n" + std::string(body) + "\n");
    return path.string();
  }
};

TEST_F(ProbeRunTest, VersionIsTheFirstLineOfWhatTheProgramPrinted) {
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  struct Case {
    std::string body;
    VersionOutput expected;
  };
  const std::string long_detail(300, 'x');
  // Stdout wins over stderr for the version, while a failure quotes stderr first, then stdout,
  // then nothing but the code. The 300-character detail is cut to 160.
  const Case cases[] = {
      {"echo '  9.9.9 (stderr only)' >&2", {"9.9.9 (stderr only)", std::nullopt}},
      {"printf '\\n\\n  1.0.0 beta\\r\\nsecond\\n'; echo ignored >&2", {"1.0.0 beta", std::nullopt}},
      {"exit 0", {std::nullopt, std::nullopt}},
      {"echo out; echo '" + long_detail + "' >&2; exit 3",
       {std::nullopt, "exited with code 3: " + std::string(160, 'x')}},
      {"echo 'only out'; exit 1", {std::nullopt, "exited with code 1: only out"}},
      {"exit 4", {std::nullopt, "exited with code 4"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string program = script("p" + std::to_string(n++), c.body);
    VersionOutput output = program_version_output(context, program);
    EXPECT_EQ(output.version, c.expected.version) << c.body;
    EXPECT_EQ(output.failure, c.expected.failure) << c.body;
  }
  VersionOutput missing = program_version_output(context, (home / "no-such-program").string());
  ASSERT_TRUE(missing.failure);
  EXPECT_TRUE(missing.failure->starts_with("couldn't start (")) << *missing.failure;
}

TEST_F(ProbeRunTest, AProgramThatNeverEndsIsStoppedAtItsLimit) {
  lumo::testing::FakeClock clock;
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, clock, log);
  std::string marker = (home / "still-running").string();
  // With exec the sleep takes over the shell's own process, so stopping the started process stops
  // the sleep too.
  std::string program = script("hangs", "echo started; touch " + marker + "; exec sleep 1000");
  std::atomic<bool> done{false};
  // Fake time runs on while the probe waits, so the 5 s pass at once.
  std::thread ticker([&] {
    while (!done) {
      clock.advance(std::chrono::milliseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  VersionOutput output = program_version_output(context, program);
  const std::string args[] = {"--version"};
  Result<ProbeOutput> raw = run_probe_command(context, program, args, std::chrono::seconds(5));
  // The flag must be set before the join, or the ticker would loop on and the join never return.
  // Both come before the ASSERT, which leaves the test on failure and would destroy a thread still
  // joinable.
  done = true;
  ticker.join();
  EXPECT_EQ(output.failure, "didn't answer in 5 s");
  // Running out of time is a successful Result with timed_out set and no exit code, not an error.
  ASSERT_THAT(raw, lumo::testing::IsOk());
  EXPECT_TRUE(raw->timed_out);
  EXPECT_FALSE(raw->code);
  EXPECT_FALSE(raw->success);
}

}  // namespace
}  // namespace lumo::harness
