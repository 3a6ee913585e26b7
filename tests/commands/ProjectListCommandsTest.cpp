// The recent projects as the hub lists them, opening several at once, forgetting one, and a
// folder's git facts, over the real bridge with real git.
#include "commands/ProjectListCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "commands/ChatListCommands.h"
#include "commands/LastStateRestore.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// "Remove from list" on the active project: no project is active any more, and the saved state a
// restart opens no longer names it; removing another project leaves the active one as it is.
TEST_F(ProjectListCommandsTest, ForgettingTheActiveProjectLeavesNoneActiveNowOrAfterARestart) {
  // A run that saves what the user leaves (the stand-ins' is quitting already).
  commands::NoRestoreNeeds needs;
  LastStateRestore last_state{needs, std::nullopt, false, data};
  LastStateRestore* const before = stand_ins.last_state;
  stand_ins.last_state = &last_state;
  add_chat_list_commands(*registry);
  EXPECT_EQ(value("lumo_set_active", {{"folder", project.string()}}), nullptr);
  ASSERT_EQ(value("lumo_active", PlJson::object()), project.string());
  ASSERT_EQ(platform::read_settings(data).last_state.folder, project.string());

  EXPECT_EQ(value("projects_forget", {{"folder", other.string()}}), nullptr);
  EXPECT_EQ(value("lumo_active", PlJson::object()), project.string());
  EXPECT_EQ(platform::read_settings(data).last_state.folder, project.string());

  EXPECT_EQ(value("projects_forget", {{"folder", project.string()}}), nullptr);
  EXPECT_EQ(value("lumo_active", PlJson::object()), nullptr);
  EXPECT_EQ(value("session_active", PlJson::object()), nullptr);
  const records::LastState saved = platform::read_settings(data).last_state;
  EXPECT_EQ(saved.folder, std::nullopt);
  EXPECT_EQ(saved.sid, std::nullopt);
  EXPECT_EQ(stored_recent(), PlJson::array());
  stand_ins.last_state = before;
}

TEST_F(ProjectListCommandsTest, ProjectsOpenedAtOnceAreAllListed) {
  add_chat_list_commands(*registry);
  write_recent(PlJson::array({{{"folder", other.string()}, {"name", "other"}, {"last_used", 1}}}));
  // The hub clicked through several new projects before the first was answered: each open is
  // on its way together.
  constexpr int kProjects = 12;
  std::vector<std::string> folders;
  for (int i = 0; i < kProjects; ++i) {
    folders.push_back((home.path() / ("p" + std::to_string(i))).string());
    std::filesystem::create_directories(folders.back());
  }
  const std::uint64_t first = next_frame;
  for (const std::string& folder : folders)
    page->send(PlJson{
        {"type", "invoke"}, {"id", next_frame++}, {"cmd", "lumo_set_active"}, {"args", {{"folder", folder}}}}
                   .dump());
  int answered = 0;
  while (answered < kProjects) {
    auto text = page->receive();
    ASSERT_TRUE(text) << "only " << answered << " opens were answered";
    const PlJson frame = PlJson::parse(*text);
    if (frame["type"] != "reply" || frame["id"].get<std::uint64_t>() < first) continue;
    EXPECT_EQ(frame["ok"], true) << frame.dump();
    ++answered;
  }
  std::set<std::string> listed;
  for (const PlJson& entry : stored_recent())
    listed.insert(entry["folder"].get<std::string>());
  std::set<std::string> wanted(folders.begin(), folders.end());
  wanted.insert(other.string());
  EXPECT_EQ(listed, wanted);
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
