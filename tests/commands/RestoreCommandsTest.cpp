/*
 * Calls the restore and spotlight commands by name with JSON arguments and checks the reply's ok
 * flag, body and error kind. SetUp registers the commands and prepares a project in a temporary
 * folder, which the tests then name by its path string. A test puts what a command needs into
 * stand_ins before its call. State is written straight to the store or to git, so a reply can be
 * compared with what is known to be there.
 */
#include "commands/RestoreCommands.h"

#include "../workspace/RestoreFixture.h"
#include "CommandFixture.h"
#include "TestProgramLookups.h"
#include "platform/ChildSearchPath.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/SpotlightState.h"
#include "workspace/TurnCheckpoints.h"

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

  // stand_ins gets plain pointers; the fixture keeps owning the services and the turns.
  void with_restores() {
    stand_ins.snapshots = services.get();
    stand_ins.running_turns = &turns;
  }

  // Members are initialised in the order declared: repo is built from projects, and folder from
  // repo, so these three can't be reordered.
  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git, data);
  testing::FakeRunningTurns turns;
};

TEST_F(RestoreCommandsTest, SpotlightStatusHandsTheStateOverAsItIs) {
  const std::string args = ordered_json{{"folder", folder}}.dump();
  EXPECT_EQ(call("spotlight_status", args).body, "null");
  // ordered_json keeps the keys as inserted, so the dump can be compared as text; a sorting json
  // would put "name" first.
  const ordered_json state = {{"workspace_id", "w1"}, {"name", "nile"}, {"settled", false}};
  ASSERT_TRUE(workspace::write_spotlight_state(data, *workspace::spotlight_state_path(data, folder), state));
  EXPECT_EQ(call("spotlight_status", args).body, state.dump());
}

TEST_F(RestoreCommandsTest, RefusedWithBadArguments) {
  with_restores();
  // The id "../x" would climb out of a folder if it were used as a path.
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

// Git goes missing after a checkpoint is saved and a workspace archived: each restore answers with
// the kind the page takes for missing git, so it offers to install git, and nothing is touched.
TEST_F(RestoreCommandsTest, WithoutGitTheRestoresAnswerThatGitIsMissing) {
  store::save_workspace(data, testing::workspace_at(repo));
  const std::string sid = store::create_session(data, folder, "claude").id;
  workspace::CheckpointLocks locks;
  // This needs the working git, so it comes before the swap below. The result has two layers: an
  // error, or success that may hold no checkpoint; **saved is the checkpoint's number, passed
  // later as "n".
  auto saved = workspace::save_turn_checkpoint({data, git, *services}, locks, folder, sid, repo, "turn");
  ASSERT_TRUE(saved && *saved) << (saved ? "no checkpoint" : saved.error().message());
  testing::write_text(repo / "README", "after the turn\n");
  records::Workspace archived = testing::workspace_at(repo);
  archived.id = "w1";
  archived.name = "w1";
  archived.directory = (projects / "w1").string();
  archived.branch = "lumo/w1";
  archived.implicit = false;
  archived.state = "archived";
  archived.archive_ref = "refs/lumo-archive/w1";
  store::save_workspace(data, archived);

  // An empty folder as the whole search path, plus a login environment at a nonexistent path,
  // leaves no git to be found.
  testing::TempDir empty;
  platform::ChildSearchPath search_path(empty.path().string());
  testing::ProgramLookupsOf lookups{[&] {
    platform::ProgramContext context = platform::ProgramContext::native(nullptr, clock, log);
    context.search_path = search_path.current();
    context.login = platform::LoginEnvironment("/nonexistent/environment", {}, clock);
    return context;
  }};
  const workspace::GitRunner no_git(git_clock, log, {.context = &lookups, .search_path = &search_path});
  const std::unique_ptr<workspace::SnapshotServices> no_git_services =
      snapshot::make_snapshot_services(no_git, data);
  // Both routes to git are replaced: the runner itself and the one inside the snapshot services.
  stand_ins.git = &no_git;
  stand_ins.snapshots = no_git_services.get();
  stand_ins.running_turns = &turns;

  const std::pair<std::string, std::string> calls[] = {
      {"checkpoint_revert", ordered_json{{"folder", folder}, {"sid", sid}, {"n", **saved}}.dump()},
      {"workspace_restore", ordered_json{{"folder", folder}, {"id", "w1"}}.dump()},
  };
  for (const auto& [command, args] : calls) {
    const testing::Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.kind, "git_missing") << command << ": " << reply.body;
  }
  // The text written after the checkpoint and the archived state must both outlast the refused
  // calls.
  EXPECT_EQ(testing::read_text(repo / "README"), "after the turn\n");
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->state, "archived");
}

}  // namespace
}  // namespace lumo::commands
