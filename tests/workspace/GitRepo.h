// Real repositories for the git tests: made and changed with git itself (Debian's git), with a
// fixed identity and none of the machine's or the user's git settings.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

// The clock and logger of the fixtures' git lookups; they last as long as the test program.
inline FakeClock& fixture_clock() {
  static FakeClock* clock = new FakeClock();
  return *clock;
}
inline CaptureLogger& fixture_log() {
  static CaptureLogger* log = new CaptureLogger();
  return *log;
}

// Runs git in `folder` for a fixture; the test fails when git does. Standard output as bytes.
inline std::string fixture_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  platform::ProcCommand command =
      platform::proc_command("git", platform::ProgramContext::native(nullptr, fixture_clock(), fixture_log()));
  command
      .args({"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main", "-c",
             "core.quotePath=false"})
      .args(args)
      .set_cwd(folder)
      .env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .set_stdin(platform::Stdio::Null);
  auto output = platform::command_output(command);
  EXPECT_TRUE(output && output->status.success())
      << "git " << (args.empty() ? "" : args[0]) << ": " << (output ? output->err : output.error().message());
  return output ? output->out : "";
}

// A new repository in `folder` (made when missing) on the branch "main".
inline void init_repo(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  fixture_git(folder, {"init", "-q"});
}

// Stages everything and commits it.
inline void commit_all(const std::filesystem::path& folder, std::string_view message) {
  fixture_git(folder, {"add", "-A"});
  fixture_git(folder, {"commit", "-q", "--allow-empty", "-m", std::string(message)});
}

}  // namespace lumo::testing
