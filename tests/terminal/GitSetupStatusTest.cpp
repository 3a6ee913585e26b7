/*
 * Compares the exact JSON text of the git status for two search paths, one that leads to no git
 * and one that holds an executable of that name.
 */
#include "terminal/GitSetupStatus.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/EnvVars.h"
#include "platform/LoginEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::terminal {
namespace {

using lumo::testing::make_executable;
using lumo::testing::TempDir;

TEST(GitSetupStatusTest, FoundOrNot) {
  TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  // The two calls differ in the search path alone: the environment is empty and the login
  // environment file is one that doesn't exist. The context points at the clock and log above, so
  // it must not outlive them.
  auto context_with_path = [&](std::string search_path) {
    return platform::ProgramContext{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    std::move(search_path),
                                    std::nullopt,
                                    platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                    nullptr,
                                    &clock,
                                    &log};
  };
  // No winget here, so no install command; the download page all the same.
  EXPECT_EQ(git_install_status(context_with_path((dir / "empty").string())).dump(),
            R"({"found":false,"path":null,"winget":false,"command":"","url":"https://git-scm.com/download/win",)"
            R"("reason":null})");
  // Until here nothing made the "empty" folder, so the first call also covers a search path entry
  // that doesn't exist.
  make_executable(dir / "bin" / "git");
  EXPECT_EQ(git_install_status(context_with_path((dir / "bin").string())).dump(),
            R"({"found":true,"path":")" + (dir / "bin" / "git").string() +
                R"(","winget":false,"command":"","url":"https://git-scm.com/download/win","reason":null})");
}

}  // namespace
}  // namespace lumo::terminal
