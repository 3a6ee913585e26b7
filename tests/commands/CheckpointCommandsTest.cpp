/*
 * Runs checkpoints_list, turn_diff and workspace_archive through the registry against a project in
 * a temporary folder and compares their replies. SetUp saves the project as a workspace and opens
 * one chat, whose checkpoints are either made by snapshotting the project or written by hand into
 * the chat's folder. A turn's diff runs from its checkpoint to the next one, or to the files as
 * they stand when there is no next. The archive tests put a recording archiver in place and look
 * at which calls and stop requests result.
 */
#include "commands/CheckpointCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "snapshot/Services.h"
#include "platform/TurnRegistry.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/TurnCheckpoints.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class CheckpointCommandsTest : public testing::CommandFixture {
 protected:
  // The base SetUp goes first because it fills the optional registry that the next line
  // dereferences.
  void SetUp() override {
    CommandFixture::SetUp();
    add_checkpoint_commands(*registry);
    testing::init_project(repo);
    store::save_workspace(data, testing::workspace_at(repo));
    sid = store::create_session(data, folder, "claude").id;
  }

  // The result has two layers, a failure outside and a possibly absent number inside; both are
  // checked before the number is read, and 0 stands for either kind of nothing.
  std::uint64_t save_checkpoint() {
    const workspace::SnapshotContext snap{data, git, *services};
    auto n = workspace::save_turn_checkpoint(snap, locks, folder, sid, repo, "turn");
    EXPECT_TRUE(n && *n);
    return n && *n ? **n : 0;
  }
  // Reads the chat's records afresh and dereferences the result, so checkpoint `n` must have been
  // saved already.
  std::string commit_of(std::uint64_t n) {
    return *workspace::checkpoint_commit(workspace::read_checkpoints(data, folder, sid), n);
  }

  // Declaration order matters: `repo` is built from `projects` and `folder` from `repo`, and the
  // temporary folder is destroyed after everything declared below it.
  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  std::string sid;
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git);
  workspace::CheckpointLocks locks;
};

TEST_F(CheckpointCommandsTest, CheckpointsList) {
  const std::string args = ordered_json{{"folder", folder}, {"sid", sid}}.dump();
  EXPECT_EQ(call("checkpoints_list", args).body, "[]");
  // The middle line doesn't parse and is skipped without losing the one after it; the last record
  // has only `n` and comes back without invented fields.
  testing::write_text(*store::session_dir(data, folder, sid) / "checkpoints.jsonl",
                      "{\"n\":1,\"commit\":\"abc\",\"ts\":5,\"prompt\":\"hi\"}\nnot json\n{\"n\":2}\n");
  EXPECT_EQ(call("checkpoints_list", args).body, R"([{"n":1,"commit":"abc","ts":5,"prompt":"hi"},{"n":2}])");
  EXPECT_EQ(call("checkpoints_list", ordered_json{{"folder", folder}, {"sid", "../x"}}.dump()).body, "[]");
}

TEST_F(CheckpointCommandsTest, TurnDiff) {
  auto args = [&](std::uint64_t n, std::string id = "main") {
    return ordered_json{{"folder", folder}, {"id", id}, {"sid", sid}, {"n", n}}.dump();
  };
  stand_ins.snapshots = services.get();

  // Checkpoint 1 holds the untouched project, checkpoint 2 the rewritten README, and new.txt is in
  // no checkpoint. Turn 1 is therefore 1 to 2 with one line replaced, and turn 2 is 2 to the
  // working files, with `until` null.
  save_checkpoint();
  testing::write_text(repo / "README", "turn one\n");
  save_checkpoint();
  testing::write_text(repo / "new.txt", "turn two\n");

  EXPECT_EQ(call("turn_diff", args(1)).body,
            R"({"since":")" + commit_of(1) + R"(","until":")" + commit_of(2) +
                R"(","files":[{"path":"README","status":"M","added":1,"removed":1}]})");
  EXPECT_EQ(call("turn_diff", args(2)).body, R"({"since":")" + commit_of(2) +
                                                 R"(","until":null,"files":[{"path":"new.txt","status":"A",)"
                                                 R"("added":1,"removed":0}]})");
  auto missing = call("turn_diff", args(3));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "That turn has no snapshot.");
  EXPECT_EQ(call("turn_diff", args(1, "nope")).body, "no such workspace");
}

TEST_F(CheckpointCommandsTest, WorkspaceArchive) {
  const std::string args = ordered_json{{"folder", folder}, {"id", "w1"}}.dump();
  testing::RecordingArchiver archiver{data};
  stand_ins.archiver = &archiver;
  store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", projects / "nile"));
  auto reply = call("workspace_archive", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(ordered_json::parse(reply.body)["state"], "archived");
  EXPECT_EQ(archiver.calls, std::vector<std::string>{"w1"});
}

TEST_F(CheckpointCommandsTest, ArchivingStopsTheAgentsOfTheWorkspacesChatsOnly) {
  testing::RecordingArchiver archiver{data};
  stand_ins.archiver = &archiver;
  store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", projects / "nile"));
  // Gives a chat a running turn and returns that turn for later inspection. The lock taken for
  // `put` ends with the lambda, before the archive command is called.
  auto chat_in = [&](std::optional<std::string> workspace_id) {
    records::Session chat = store::create_session(data, folder, "claude");
    chat.workspace_id = std::move(workspace_id);
    store::save_session(data, folder, chat);
    auto turn = stand_ins.turns->new_running_turn();
    auto held = stand_ins.turns->lock();
    (void)stand_ins.turns->put(held, chat.id, turn);  // no turn was there before
    return turn;
  };
  auto archived = chat_in("w1");
  auto elsewhere = chat_in("w2");
  auto on_main = chat_in(std::nullopt);

  auto reply = call("workspace_archive", ordered_json{{"folder", folder}, {"id", "w1"}}.dump());
  ASSERT_TRUE(reply.ok) << reply.body;
  // Archiving requests the stop without marking it as the user's own; chats of another workspace
  // or of none keep running.
  EXPECT_TRUE(archived->stop_requested);
  EXPECT_FALSE(archived->stopped_by_user);
  EXPECT_FALSE(elsewhere->stop_requested);
  EXPECT_FALSE(on_main->stop_requested);
  EXPECT_EQ(archiver.calls, std::vector<std::string>{"w1"});
}

}  // namespace
}  // namespace lumo::commands
