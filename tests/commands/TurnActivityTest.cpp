/*
 * Checks that a checkpoint revert is refused while an agent turn works in the same work tree. The
 * fixture hands one turn registry to both the restore commands and the activity query, so a claim
 * made in a test is seen by both. The claim alone makes the chat count as running; the refusal
 * also needs the turn's folder.
 */
#include "commands/TurnActivity.h"

#include "../platform/TurnTestSupport.h"
#include "../workspace/RestoreFixture.h"
#include "CommandFixture.h"
#include "commands/RestoreCommands.h"
#include "snapshot/Services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class TurnActivityTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_restore_commands(*registry);
    testing::init_project(repo);
    stand_ins.snapshots = services.get();
    stand_ins.running_turns = &running_turns;
  }

  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git, data);
  // The two adapters below refer to this world's registry, so it is declared before them.
  testing::TurnWorld world{clock};
  RegistryRunningTurns running_turns{world.turns};
  RegistryChatActivity activity{world.turns};
};

TEST_F(TurnActivityTest, FilesAreNotPutBackWhileAnAgentWorksInTheirWorkTree) {
  const std::string revert = ordered_json{{"folder", repo.string()}, {"sid", "s1"}, {"n", 1}}.dump();
  const std::string busy = "Revert couldn't finish: An agent is working in this folder — wait until it's done.";
  platform::TurnClaim claim = world.claims.claim_chat_turn("s1", platform::kClaimTimeout);
  EXPECT_TRUE(activity.turn_running("s1"));
  EXPECT_FALSE(activity.turn_running("s2"));
  // Before the agent turn has a folder, nothing is known to work there.
  EXPECT_NE(call("checkpoint_revert", revert).body, busy);

  // Any folder of the same work tree counts.
  fs::create_directories(repo / "src");
  // The revert names the project's root and the turn its src folder, yet the two clash.
  world.turns.running_turn_set_folder("s1", (repo / "src").string());
  auto refused = call("checkpoint_revert", revert);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, busy);

  (void)world.claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
  EXPECT_FALSE(activity.turn_running("s1"));
  EXPECT_NE(call("checkpoint_revert", revert).body, busy);
}

}  // namespace
}  // namespace lumo::commands
