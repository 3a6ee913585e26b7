#include "commands/RestoreCommands.h"

#include "../workspace/RestoreFixture.h"
#include "CommandFixture.h"
#include "workspace/SpotlightState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class RestoreCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_restore_commands(*registry);
    testing::init_project(repo);
  }

  void with_restores() {
    stand_ins.snapshots = services.get();
    stand_ins.running_turns = &turns;
  }

  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git, data);
  testing::FakeRunningTurns turns;
};

TEST_F(RestoreCommandsTest, SpotlightStatusHandsTheStateOverAsItIs) {
  const std::string args = ordered_json{{"folder", folder}}.dump();
  EXPECT_EQ(call("spotlight_status", args).body, "null");
  const ordered_json state = {{"workspace_id", "w1"}, {"name", "nile"}, {"settled", false}};
  ASSERT_TRUE(workspace::write_spotlight_state(data, *workspace::spotlight_state_path(data, folder), state));
  EXPECT_EQ(call("spotlight_status", args).body, state.dump());
}

TEST_F(RestoreCommandsTest, RefusedWithBadArguments) {
  with_restores();
  auto bad_sid = call("checkpoint_revert", ordered_json{{"folder", folder}, {"sid", "../x"}, {"n", 1}}.dump());
  EXPECT_FALSE(bad_sid.ok);
  EXPECT_EQ(bad_sid.body, "invalid chat id");
  auto missing = call("spotlight_enter", ordered_json{{"folder", folder}, {"id", "w1"}}.dump());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "no such workspace");
  auto not_active = call("spotlight_exit", ordered_json{{"folder", folder}}.dump());
  EXPECT_FALSE(not_active.ok);
  EXPECT_EQ(not_active.body, "Spotlight is not active");
}

}  // namespace
}  // namespace lumo::commands
