// The recent projects as the hub lists them, forgetting one, and a folder's git facts, over the
// real bridge with real git.
#include "commands/ProjectListCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <string>

namespace lumo::commands {
namespace {

using PlJson = nlohmann::json;

struct CountedWatches final : ProjectWatches {
  void refresh_git_watches() override { ++refreshes; }
  std::atomic<int> refreshes = 0;
};

class ProjectListCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    stand_ins.project_watches = &watches;
    BridgeCommandFixture::SetUp();
    add_project_list_commands(*registry);
    start_bridge();
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(other);
  }

  void write_recent(const PlJson& list) {
    ASSERT_TRUE(data.write_config_value("recent_projects", nlohmann::ordered_json::parse(list.dump())));
  }
  PlJson stored_recent() const { return PlJson::parse(data.read_config()["recent_projects"].dump()); }

  CountedWatches watches;
  std::filesystem::path project = home.path() / "project";
  std::filesystem::path other = home.path() / "other";
};

TEST_F(ProjectListCommandsTest, RecentLeavesOutGoneFoldersWithoutForgettingThem) {
  EXPECT_EQ(value("projects_recent", PlJson::object()), PlJson::array());
  write_recent("not a list");
  EXPECT_EQ(value("projects_recent", PlJson::object()), PlJson::array());

  const std::filesystem::path third = home.path() / "third";
  std::filesystem::create_directories(third);
  // A hand-edited list: the hub keys its rows by folder and shows each by a text name, so a
  // folder is listed once and every entry has a name.
  const PlJson list = {{{"folder", project.string()}, {"name", "project"}, {"last_used", 5}},
                       {{"folder", (home.path() / "gone").string()}, {"name", "gone"}},
                       {{"folder", 7}},
                       "stray",
                       {{"folder", other.string()}},
                       {{"folder", project.string()}, {"name", "again"}},
                       {{"folder", project.string() + "/"}, {"name", "spelled otherwise"}},
                       {{"folder", (other / ".." / "project").string()}},
                       {{"folder", third.string()}, {"name", 7}, {"last_used", "x"}},
                       {{"folder", "/"}}};
  write_recent(list);
  EXPECT_EQ(value("projects_recent", PlJson::object()),
            (PlJson{list[0],
                    {{"folder", other.string()}, {"name", "other"}},
                    {{"folder", third.string()}, {"name", "third"}, {"last_used", "x"}},
                    {{"folder", "/"}, {"name", "/"}}}));
  EXPECT_EQ(stored_recent(), list);
}

TEST_F(ProjectListCommandsTest, ForgetRemovesEveryExactEntryOfTheFolder) {
  const PlJson list = {{{"folder", project.string()}},
                       {{"folder", other.string()}},
                       {{"folder", project.string() + "/"}},
                       {{"folder", project.string()}, {"name", "again"}}};
  write_recent(list);
  EXPECT_EQ(value("projects_forget", {{"folder", project.string()}}), nullptr);
  EXPECT_EQ(stored_recent(), (PlJson{list[1], list[2]}));
  // The git folders watched follow the list, on a worker.
  EXPECT_TRUE(testing::eventually([&] { return watches.refreshes == 1; }, std::chrono::seconds(30)));
  // A folder the list does not hold changes nothing.
  EXPECT_EQ(value("projects_forget", {{"folder", "/nowhere"}}), nullptr);
  EXPECT_EQ(stored_recent(), (PlJson{list[1], list[2]}));
  EXPECT_EQ(error("projects_forget", PlJson::object()),
            "invalid args `folder` for command `projects_forget`: command projects_forget missing required key folder");
}

TEST_F(ProjectListCommandsTest, VcsTellsAFolderInAWorkTreeFromOneOutside) {
  EXPECT_EQ(value("project_vcs", {{"folder", other.string()}}), (PlJson{{"git", false}}));
  EXPECT_EQ(value("project_vcs", {{"folder", (home.path() / "gone").string()}}), (PlJson{{"git", false}}));

  testing::init_project(project);
  std::filesystem::create_directories(project / "src");
  EXPECT_EQ(value("project_vcs", {{"folder", (project / "src").string()}}),
            (PlJson{{"git", true}, {"root", project.string()}, {"default_branch", "main"}, {"has_remote", false},
                    {"branch", "main"}}));

  testing::add_origin(project, home.path() / "origin.git");
  testing::fixture_git(project, {"checkout", "-q", "--detach"});
  EXPECT_EQ(value("project_vcs", {{"folder", project.string()}}),
            (PlJson{{"git", true}, {"root", project.string()}, {"default_branch", "main"}, {"has_remote", true},
                    {"branch", ""}}));
}

}  // namespace
}  // namespace lumo::commands
