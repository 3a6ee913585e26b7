#include "commands/MergedWorkCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class MergedWorkCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_merged_work_commands(*registry);
    testing::init_project(repo);
    store::save_workspace(data, testing::workspace_at(repo));
  }

  // A worktree "nile" on lumo/nile with its record, and a chat in it.
  std::string add_worktree_chat() {
    testing::worktree_add(repo, projects / "nile", "lumo/nile");
    // The id "w1" ties the chat to this record and is what the archive commands take; the name
    // "nile" is what their replies report.
    store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", projects / "nile"));
    records::Session chat = store::create_session(data, folder, "claude");
    store::update_session(data, folder, chat.id, [](records::Session& s) {
      s.workspace_id = "w1";
      return store::Save::Yes;
    });
    return chat.id;
  }

  void with_archive() {
    stand_ins.archiver = &archiver;
    stand_ins.chat_activity = &activity;
    stand_ins.analytics = &analytics;
  }

  // Order matters from here: members are built top down, so `repo` needs `projects` first and
  // `folder` needs `repo`.
  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  testing::RecordingArchiver archiver{data};
  testing::FakeChatActivity activity;
  testing::RecordingAnalytics analytics;
};

TEST_F(MergedWorkCommandsTest, SettingsRoundTrip) {
  with_archive();
  const std::string args = ordered_json{{"folder", folder}, {"on", true}}.dump();
  EXPECT_EQ(call("archive_merged_set", args).body, "null");
  EXPECT_EQ(call("archive_merged_all_set", R"({"on":false})").body, "null");
  EXPECT_EQ(call("archive_merged_list", "{}").body,
            R"({"all":false,"projects":{)" + ordered_json(folder).dump() + ":true}}");
  EXPECT_EQ(call("archive_merged_policy", ordered_json{{"folder", folder}}.dump()).body,
            R"({"project":true,"all":false,"followup":true})");
  // Null removes the project's own choice, which the policy then reports as null rather than
  // false.
  EXPECT_EQ(call("archive_merged_set", ordered_json{{"folder", folder}, {"on", nullptr}}.dump()).body, "null");
  EXPECT_EQ(call("archive_merged_policy", ordered_json{{"folder", folder}}.dump()).body,
            R"({"project":null,"all":false,"followup":true})");
  // The three accepted writes account for all three events; the list and policy reads add none.
  EXPECT_EQ(analytics.events.size(), 3u);

  auto bad = call("archive_merged_all_set", R"({"on":"yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "invalid args `on` for command `archive_merged_all_set`: invalid type: string \"yes\", "
                      "expected a boolean");
}

TEST_F(MergedWorkCommandsTest, BranchCommands) {
  const std::string sid = add_worktree_chat();
  const std::string args = ordered_json{{"folder", folder}, {"sid", sid}}.dump();
  // No open merge: nothing to continue.
  EXPECT_EQ(call("branch_continue", args).body, "null");
  auto adopt = call("branch_adopt", args);
  EXPECT_FALSE(adopt.ok);
  EXPECT_EQ(adopt.body, "the workspace is on lumo/nile already");

  // Switching the worktree to a new branch makes it differ from the recorded lumo/nile, so the
  // adoption refused above now goes through.
  testing::fixture_git(projects / "nile", {"checkout", "-q", "-b", "agent"});
  adopt = call("branch_adopt", args);
  ASSERT_TRUE(adopt.ok) << adopt.body;
  EXPECT_EQ(ordered_json::parse(adopt.body)["state"], "moved");

  auto bad = call("branch_continue", ordered_json{{"folder", folder}, {"sid", "../x"}}.dump());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "invalid chat id");
}

TEST_F(MergedWorkCommandsTest, ArchiveCommands) {
  const std::string one = ordered_json{{"folder", folder}, {"id", "w1"}}.dump();
  const std::string all = ordered_json{{"folder", folder}}.dump();
  with_archive();
  add_worktree_chat();
  // The worktree is recorded but not marked merged, so it appears in neither list.
  EXPECT_EQ(call("workspaces_archive_merged", all).body, R"({"archived":[],"kept":[]})");
  auto root = call("workspace_archive_merged", ordered_json{{"folder", folder}, {"id", "main"}}.dump());
  EXPECT_FALSE(root.ok);
  EXPECT_EQ(root.body, "the project folder itself can't be archived");

  records::Workspace w = *store::load_workspace(data, folder, "w1");
  // This mark alone changes the outcome: the same call that found nothing above now archives
  // "nile".
  w.merged = records::Merged{.pr = 1, .head = "", .open = true};
  store::save_workspace(data, w);
  EXPECT_EQ(call("workspaces_archive_merged", all).body, R"({"archived":["nile"],"kept":[]})");
  // Archived already: answered at once.
  EXPECT_EQ(call("workspace_archive_merged", one).body, R"({"archived":true,"why":null,"name":"nile"})");
  // Two commands named the workspace after the mark, yet the archiver ran once.
  EXPECT_EQ(archiver.calls.size(), 1u);
}

}  // namespace
}  // namespace lumo::commands
