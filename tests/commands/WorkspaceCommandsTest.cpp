#include "commands/WorkspaceCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "store/WorkspaceStore.h"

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
    add_workspace_commands(*registry);
    testing::init_repo(repo);
    testing::write_text(repo / "README", "hello\n");
    testing::commit_all(repo, "first");
  }

  // A worktree "nile" on lumo/nile with its record.
  void add_worktree() {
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
    w.created = 1;
    w.updated = 2;
    store::save_workspace(data, w);
  }

  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
};

TEST_F(WorkspaceCommandsTest, ListsTheProjectsWorkspacesWithItsRoot) {
  add_worktree();
  auto listed = call("workspaces_list", ordered_json{{"folder", folder}}.dump());
  ASSERT_TRUE(listed.ok) << listed.body;
  auto rows = ordered_json::parse(listed.body);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "main");  // made just now: the newest
  EXPECT_EQ(rows[0]["implicit"], true);
  EXPECT_EQ(rows[0]["branch"], "main");
  EXPECT_EQ(rows[0]["git_status"],
            ordered_json::parse(R"({"exists":true,"changed":0,"pending":0,"ahead":0,"branch":"main"})"));
  EXPECT_EQ(rows[1]["name"], "nile");
}

TEST_F(WorkspaceCommandsTest, RenamesAWorkspaceAndItsBranch) {
  add_worktree();
  auto renamed =
      call("workspace_rename", ordered_json{{"folder", folder}, {"id", "w1"}, {"name", "My Work"}}.dump());
  ASSERT_TRUE(renamed.ok) << renamed.body;
  EXPECT_EQ(ordered_json::parse(renamed.body)["name"], "my-work");

  auto branch = call("workspace_rename_branch",
                     ordered_json{{"folder", folder}, {"id", "w1"}, {"name", "fix typo"}}.dump());
  ASSERT_TRUE(branch.ok) << branch.body;
  EXPECT_EQ(ordered_json::parse(branch.body)["branch"], "lumo/fix-typo");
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
  for (const Bad& c : bad) {
    auto reply = call(c.command, c.args.dump());
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.body, c.error);
  }
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->branch, "lumo/fix-typo");
}

TEST_F(WorkspaceCommandsTest, PinsAndUnpins) {
  add_worktree();
  auto pinned =
      call("workspace_pin", ordered_json{{"folder", folder}, {"id", "w1"}, {"place", "top"}}.dump());
  ASSERT_TRUE(pinned.ok) << pinned.body;
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->pinned, "top");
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
