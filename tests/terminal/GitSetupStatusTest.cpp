#include "terminal/GitSetupStatus.h"

#include "TempDir.h"
#include "platform/EnvVars.h"
#include "platform/LoginEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::terminal {
namespace {

using lumo::testing::make_executable;
using lumo::testing::TempDir;

platform::ProgramContext context_with_path(std::string search_path) {
  return platform::ProgramContext{platform::SearchRules::posix(),
                                  platform::EnvVars::of({}),
                                  std::move(search_path),
                                  std::nullopt,
                                  platform::LoginEnvironment("/nonexistent/environment", {}),
                                  nullptr,
                                  &base::Logger::standard()};
}

TEST(GitSetupStatusTest, FoundOrNot) {
  TempDir dir;
  EXPECT_EQ(git_setup_status(context_with_path((dir / "empty").string())).dump(),
            R"({"found":false,"path":null,"warning":null})");
  make_executable(dir / "bin" / "git");
  EXPECT_EQ(git_setup_status(context_with_path((dir / "bin").string())).dump(),
            R"({"found":true,"path":")" + (dir / "bin" / "git").string() + R"(","warning":null})");
}

}  // namespace
}  // namespace lumo::terminal
