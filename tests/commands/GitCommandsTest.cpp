/*
 * Runs the git commands through the registry against a GitStatus whose probe and notices are the
 * fixture itself. A check asks the probe for a status when none is cached or when a full one is
 * wanted, then hands it out as the reply. The counters tell the two paths apart, since both give
 * the same body.
 */
#include "commands/GitCommands.h"

#include "CommandFixture.h"
#include "platform/ChildSearchPath.h"
#include "platform/Environment.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;

// A found git's status, each made and each rescan and announcement counted.
class GitCommandsTest : public testing::CommandFixture, public platform::GitSetupProbe, public platform::GitStatusNotices {
 protected:
  records::JsonValue setup_status() override {
    ++made;
    return records::JsonValue(ordered_json{{"found", true}, {"path", "/usr/bin/git"}});
  }
  void rescan_agents() override { ++rescans; }
  void recheck_claude_code() override {}
  void announce(const records::JsonValue&) override { ++announced; }

  void SetUp() override {
    CommandFixture::SetUp();
    add_git_commands(*registry);
    stand_ins.git_status = &status;
  }

  platform::GitLocator locator{data, platform::PathStyle::Posix, clock, log};
  // A refresh sets the children's search path: this one, not the test program's own.
  platform::ChildSearchPath search_path{platform::env_value("PATH").value_or("")};
  std::atomic<int> made{0}, rescans{0}, announced{0};
  // Takes references to the members above, so it stays declared after them and is destroyed before
  // them.
  platform::GitStatus status{
      locator,
      clock,
      log,
      {.probe = *this, .notices = *this, .search_path = &search_path}};
};

TEST_F(GitCommandsTest, CheckServesTheCacheUnlessFull) {
  auto first = call("git_check", "{}");
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(first.body, R"({"found":true,"path":"/usr/bin/git"})");
  ASSERT_TRUE(call("git_check", R"({"full":null})").ok);
  // Two calls, one status made: a null `full` counts as not asked for.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(rescans, 0);

  auto full = call("git_check", R"({"full":true})");
  ASSERT_TRUE(full.ok) << full.body;
  EXPECT_EQ(full.body, first.body);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(rescans, 1);
  // One announcement for each status made, the cached answer adding none.
  EXPECT_EQ(announced, 2);

  EXPECT_FALSE(call("git_check", R"({"full":"yes"})").ok);
}

TEST_F(GitCommandsTest, ChooseRefusesWhatIsNoGit) {
  const std::filesystem::path folder = home / "git";
  std::filesystem::create_directories(folder);
  auto chosen = call("git_choose", ordered_json{{"path", folder.string()}}.dump());
  EXPECT_FALSE(chosen.ok);
  EXPECT_EQ(chosen.body, folder.string() + " isn't a file Lumo can run.");
  // A folder named git is refused by its path alone, before the probe is asked for a status.
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace lumo::commands
