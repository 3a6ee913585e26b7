#include "platform/QuitJobs.h"

#include "Eventually.h"
#include "Matchers.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "base/Clock.h"
#include "platform/ProcessCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {
namespace {

namespace fs = std::filesystem;
using lumo::testing::eventually;
using lumo::testing::FailsWith;
using lumo::testing::TempDir;
using namespace std::chrono_literals;

// The lock files left anywhere in the repository's git folder.
std::vector<std::string> lock_files(const fs::path& git_folder) {
  std::vector<std::string> locks;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(git_folder, ec))
    if (entry.path().extension() == ".lock")
      locks.push_back(entry.path().lexically_relative(git_folder).string());
  return locks;
}

class QuitJobsTest : public ::testing::Test {
 protected:
  // Runs the command until the quit ends it, on a thread of its own, as the runtime's blocking
  // jobs run a local git.
  void run_in_background(ProcCommand command) {
    runner =
        std::thread([this, command = std::move(command)] { ran = command_output_until_quit(command, jobs); });
  }
  void TearDown() override {
    jobs.end_all();
    if (runner.joinable()) runner.join();
  }

  TempDir temp;
  QuitJobs jobs{base::Clock::system()};
  std::thread runner;
  std::optional<Result<CommandOutput>> ran;
};

// A git the quit ends while it holds the repository's locks (here a branch deletion waiting on the
// repository's reference-transaction hook, with the branch's lock and packed-refs.lock taken) is
// asked to end, so it removes them: killed outright it left packed-refs.lock, and every later git
// that needed it failed until the user removed it by hand. A git that would start after the quit
// began is refused, not started and killed.
TEST_F(QuitJobsTest, AGitTheQuitEndsLeavesNoLockAndNoneStartsAfter) {
  const fs::path repo = temp.path() / "repo";
  const fs::path waiting = temp.path() / "hook.waits";
  const fs::path started_late = temp.path() / "late.started";
  fs::create_directories(repo);
  const std::string git = "git -C '" + repo.string() + "' ";
  ASSERT_EQ(testing::run_tool(
                {"sh", "-c",
                 git + "init -q && " + git +
                     "-c user.name=T -c user.email=t@example.com commit -q --allow-empty -m start && " + git +
                     "branch doomed && " + git + "pack-refs --all"})
                .status,
            0);
  const fs::path hook = repo / ".git" / "hooks" / "reference-transaction";
  std::ofstream(hook) << "#!/bin/sh\n[ \"$1\" = prepared ] || exit 0\ntouch '" << waiting.string()
                      << "'\nexec sleep 1000\n";
  fs::permissions(hook, fs::perms::owner_all);

  ProcCommand deletion("git");
  deletion.args({"-C", repo.string(), "branch", "-D", "doomed"});
  run_in_background(deletion);
  ASSERT_TRUE(eventually([&] { return fs::exists(waiting); }, 30s));
  ASSERT_TRUE(fs::exists(repo / ".git" / "packed-refs.lock"));

  jobs.end_all();
  runner.join();
  ASSERT_TRUE(ran && ran->has_value()) << (ran && !ran->has_value() ? ran->error().message() : "");
  EXPECT_FALSE((*ran)->status.success());
  EXPECT_EQ(lock_files(repo / ".git"), std::vector<std::string>{});

  ProcCommand late("sh");
  late.args({"-c", "touch '" + started_late.string() + "'"});
  EXPECT_THAT(command_output_until_quit(late, jobs),
              FailsWith("Lumo is quitting, so the command wasn't started"));
  EXPECT_THAT(command_output_limited(late, 60s, base::Clock::system(), &jobs),
              FailsWith("Lumo is quitting, so the command wasn't started"));
  EXPECT_FALSE(fs::exists(started_late));
}

// A group that doesn't end when asked (its program ignores SIGTERM) is still ended a moment later.
TEST_F(QuitJobsTest, AGroupThatIgnoresTheAskIsKilledAMomentLater) {
  const fs::path ready = temp.path() / "ready";
  ProcCommand stubborn("sh");
  stubborn.args({"-c", "trap '' TERM; touch '" + ready.string() + "'; while :; do sleep 1; done"});
  run_in_background(stubborn);
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 30s));
  const auto asked = std::chrono::steady_clock::now();
  jobs.end_all();
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  ASSERT_TRUE(ran && ran->has_value());
  EXPECT_EQ((*ran)->status.signal, SIGKILL) << (*ran)->status.describe();
}

}  // namespace
}  // namespace lumo::platform
