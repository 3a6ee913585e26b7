/*
 * Runs the workspace commands through the registry against a real git repository and data folder,
 * and checks each change from up to three sides: the reply, the stored record and git itself.
 * SetUp hooks the event log in, adds the commands and makes a repository with one commit, so the
 * project folder is the only workspace at first. Tests that need a second one call add_worktree,
 * which keeps the git worktree and its record in agreement. Listings also start work behind the
 * reply, which the tests follow through the runtime's job numbers and the event log.
 */
#include "commands/WorkspaceCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "BroadcastLog.h"
#include "CommandFixture.h"
#include "Eventually.h"
#include "UnchangeableFolder.h"
#include "base/Runtime.h"
#include "store/WorkspaceStore.h"
#include "workspace/WorkspacesSync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class WorkspaceCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.events = &events;
    add_workspace_commands(*registry);
    testing::init_repo(repo);
    testing::write_text(repo / "README", "hello\n");
    testing::commit_all(repo, "first");
  }

  // A worktree "nile" on lumo/nile with its record.
  void add_worktree() {
    // The worktree lies beside the repository, not in it; inside, it would show up as an untracked
    // folder in the root's status, which is expected to have 0 changes.
    const fs::path tree = projects / "nile";
    testing::fixture_git(repo, {"worktree", "add", "-q", "-b", "lumo/nile", tree.string()});
    records::Workspace w;
    w.id = "w1";
    w.folder = folder;
    w.name = "nile";
    w.directory = tree.string();
    w.branch = "lumo/nile";
    w.base_branch = "main";
    w.state = "active";
    // These tiny times make the record older than the root's, which is why the listing is expected
    // to give "main" first.
    w.created = 1;
    w.updated = 2;
    // No git_status is set on the record, and the refresh test depends on that: the status it
    // finds later can only come from the refresh.
    store::save_workspace(data, w);
  }

  // How many blocking jobs the runtime was given since the last look (this look's own aside).
  std::uint64_t jobs_since_last_look() {
    // Job numbers are taken to rise by one, so an empty job works as a probe. If the last look was
    // job 4 and a listing and its refresh took 5 and 6, the probe is 7 and 7 - 4 - 1 gives 2.
    const std::uint64_t task = runtime.spawn_blocking([] {}, [](base::BlockingEnd) {});
    const std::uint64_t given = task - m_last_task - 1;
    m_last_task = task;
    return given;
  }

  // Must stay declared before repo and folder, which are initialised from it in this order.
  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  testing::BroadcastLog events;

 private:
  // Starts at zero, so the first look counts everything since the runtime began; callers throw
  // that first result away.
  std::uint64_t m_last_task = 0;
};

TEST_F(WorkspaceCommandsTest, ListsTheProjectsWorkspacesWithItsRoot) {
  add_worktree();
  auto listed = call("workspaces_list", ordered_json{{"folder", folder}}.dump());
  ASSERT_TRUE(listed.ok) << listed.body;
  auto rows = ordered_json::parse(listed.body);
  // Just one record was saved, so the second row shows that the listing adds the project folder's
  // own workspace.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "main");  // made just now: the newest
  EXPECT_EQ(rows[0]["implicit"], true);
  EXPECT_EQ(rows[0]["branch"], "main");
  // Equality of ordered_json also compares the order of the keys, so this fixes the order in the
  // reply too.
  EXPECT_EQ(rows[0]["git_status"],
            ordered_json::parse(R"({"exists":true,"changed":0,"pending":0,"ahead":0,"branch":"main"})"));
  EXPECT_EQ(rows[1]["name"], "nile");
}

TEST_F(WorkspaceCommandsTest, TheFirstListingInARunRefreshesTheStatusesBehindTheReply) {
  add_worktree();
  (void)jobs_since_last_look();  // from here on
  ASSERT_TRUE(call("workspaces_list", ordered_json{{"folder", folder}}.dump()).ok);
  EXPECT_EQ(jobs_since_last_look(), 2u) << "the listing and its refresh";
  // The worktree's status was never stored: the refresh stores it and tells the windows.
  const std::string synced = "lumo://workspaces-synced " + ordered_json{{"folder", folder}}.dump();
  // The refresh ends some time after the reply, so this polls. Comparing the whole list also fails
  // if an unexpected event came as well.
  ASSERT_TRUE(testing::eventually([&] { return events.events() == std::vector<std::string>{synced}; }))
      << ::testing::PrintToString(events.events());
  // Read without a second wait: once the windows are told, the status must already be in the
  // record, or a window that reloads on the event would miss it.
  ASSERT_TRUE(store::load_workspace(data, folder, "w1")->git_status.has_value());

  // Listed again in the same run: no refresh, however the files changed meanwhile.
  testing::write_text(projects / "nile" / "new.txt", "new\n");
  ASSERT_TRUE(call("workspaces_list", ordered_json{{"folder", folder}}.dump()).ok);
  EXPECT_EQ(jobs_since_last_look(), 1u) << "the listing alone";

  // A project the rescan refreshed counts as listed: its first listing starts no refresh.
  const fs::path other = projects / "other";
  testing::init_repo(other);
  testing::write_text(other / "README", "other\n");
  testing::commit_all(other, "first");
  // This is a temporary object apart from the commands, yet they must know of its refresh, so the
  // note of which projects were refreshed can't be kept in the object.
  workspace::StatusWorkspacesSync(git, data, events, clock).emit_workspaces_synced(other.string());
  (void)jobs_since_last_look();
  ASSERT_TRUE(call("workspaces_list", ordered_json{{"folder", other.string()}}.dump()).ok);
  EXPECT_EQ(jobs_since_last_look(), 1u) << "the listing alone";
}

TEST_F(WorkspaceCommandsTest, RenamesAWorkspaceAndItsBranch) {
  add_worktree();
  auto renamed =
      call("workspace_rename", ordered_json{{"folder", folder}, {"id", "w1"}, {"name", "My Work"}}.dump());
  ASSERT_TRUE(renamed.ok) << renamed.body;
  EXPECT_EQ(ordered_json::parse(renamed.body)["name"], "my-work");

  // The space becomes a dash and the prefix is added: "fix typo" gives "lumo/fix-typo".
  auto branch = call("workspace_rename_branch",
                     ordered_json{{"folder", folder}, {"id", "w1"}, {"name", "fix typo"}}.dump());
  ASSERT_TRUE(branch.ok) << branch.body;
  EXPECT_EQ(ordered_json::parse(branch.body)["branch"], "lumo/fix-typo");
  // The worktree is still found under "nile": renaming the workspace changes its name, not its
  // folder.
  EXPECT_EQ(testing::fixture_git(projects / "nile", {"branch", "--show-current"}), "lumo/fix-typo\n");

  struct Bad {
    const char* command;
    ordered_json args;
    std::string error;
  } bad[] = {
      {"workspace_rename",
       {{"folder", folder}, {"id", "w1"}, {"name", "main"}},
       "\"main\" is the root workspace's name"},
      {"workspace_rename", {{"folder", folder}, {"id", "../w1"}, {"name", "x1"}}, "no such workspace"},
      {"workspace_rename_branch",
       {{"folder", folder}, {"id", "w1"}, {"name", "a..b"}},
       "\"lumo/a..b\" isn't a branch name git accepts"},
  };
  // Replies are compared whole. The id "../w1" is answered like an unknown one, and "a..b" is
  // judged with its prefix on, since git allows no ".." in a branch name.
  for (const Bad& c : bad) {
    auto reply = call(c.command, c.args.dump());
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.body, c.error);
  }
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->branch, "lumo/fix-typo");
}

// A change the record can't take (a full disk, a folder made read-only) fails with the cause and
// leaves the workspace as it was: a rename was answered as made and came back after a reload, and
// a branch renamed in git was still named by the record under its old name.
TEST_F(WorkspaceCommandsTest, AChangeTheRecordCantTakeFails) {
  add_worktree();
  const auto before = store::load_workspace(data, folder, "w1");
  ASSERT_TRUE(before);
  // Comes after add_worktree, which still has to save its record in this folder.
  testing::UnchangeableFolder guard(*store::workspaces_dir(data, folder));
  if (!guard.ok()) GTEST_SKIP() << "can't make a folder unchangeable here";
  const std::pair<const char*, ordered_json> changes[] = {
      {"workspace_rename", {{"folder", folder}, {"id", "w1"}, {"name", "later"}}},
      {"workspace_rename_branch", {{"folder", folder}, {"id", "w1"}, {"name", "later"}}},
      {"workspace_pin", {{"folder", folder}, {"id", "w1"}, {"place", "top"}}},
  };
  // "later" is a fine name for a workspace and for a branch, so the save is the step left to fail.
  for (const auto& [command, args] : changes) {
    auto reply = call(command, args.dump());
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_THAT(reply.body, ::testing::HasSubstr("The workspace's record could not be saved")) << command;
  }
  const auto after = store::load_workspace(data, folder, "w1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->name, before->name);
  EXPECT_EQ(after->pinned, std::nullopt);
  // Git must agree with the record, so a branch renamed before the failed save has to have its old
  // name back.
  EXPECT_EQ(testing::fixture_git(projects / "nile", {"branch", "--show-current"}), before->branch + "\n");
}

TEST_F(WorkspaceCommandsTest, PinsAndUnpins) {
  add_worktree();
  auto pinned =
      call("workspace_pin", ordered_json{{"folder", folder}, {"id", "w1"}, {"place", "top"}}.dump());
  ASSERT_TRUE(pinned.ok) << pinned.body;
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->pinned, "top");
  // "left" is no error: the call succeeds and takes the pin "top" away.
  auto other =
      call("workspace_pin", ordered_json{{"folder", folder}, {"id", "w1"}, {"place", "left"}}.dump());
  ASSERT_TRUE(other.ok) << other.body;
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->pinned, std::nullopt);
  auto missing =
      call("workspace_pin", ordered_json{{"folder", folder}, {"id", "w9"}, {"place", nullptr}}.dump());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "no such workspace");
}

}  // namespace
}  // namespace lumo::commands
