// The running application (`lumo --headless`) follows the worktrees of the projects in its list:
// a change to a project's files reaches the windows as "lumo://ws-changed", also for a project
// that comes back to the list (forgotten earlier, or fallen off its end) with its workspace
// records from before.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ProjectGitWatchAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    for (const std::vector<std::string>& git :
         {std::vector<std::string>{"git", "-C", project.string(), "init", "-q"},
          std::vector<std::string>{"git", "-C", project.string(), "-c", "user.name=Test", "-c",
                                   "user.email=test@example.com", "commit", "-q", "--allow-empty", "-m",
                                   "start"}})
      ASSERT_TRUE(testing::run_tool(git).ok());
    fs::create_directories(home.path() / ".lumo");
    std::ofstream(home.path() / ".lumo" / "config.json")
        << Json{{"onboarded", true}, {"recent_projects", Json::array()}}.dump();
    start(env());
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="};
  }
  void TearDown() override {
    if (!app) return;
    stop();
    if (HasFailure()) std::cerr << "[lumo's error output]\n" << app->err() << "\n";
  }

  // Writes `name` into the project until the windows hear of the root's change. The workspace
  // watcher starts on a thread of its own after the start: a write made before it watches the
  // project goes unheard, one made after is heard.
  void expect_change_heard(const std::string& name) {
    page->set_timeout(std::chrono::seconds(3));
    Json heard;
    for (int written = 1; written <= 20 && heard.is_null(); ++written) {
      std::ofstream(project / name) << "new " << written << "\n";
      heard = next_event("lumo://ws-changed");
    }
    ASSERT_FALSE(heard.is_null()) << "no lumo://ws-changed after " << name << " was written 20 times";
    EXPECT_EQ(heard["payload"]["folder"], project.string());
    EXPECT_EQ(heard["payload"]["id"], "main");
  }

  testing::TempDir home;
  fs::path project = home.path() / "shop";
};

TEST_F(ProjectGitWatchAppTest, AProjectOpenedAgainWithTheRecordsItHadIsFollowed) {
  // The project's root record is on disk from a run in which the project was out of the list.
  const Json listed = invoke("workspaces_list", {{"folder", project.string()}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  stop();
  start(env());

  // Opened again, it joins the list; nothing about its workspaces changes.
  ASSERT_EQ(invoke("lumo_set_active", {{"folder", project.string()}})["ok"], true);
  events.clear();
  expect_change_heard("notes.txt");
}

}  // namespace
}  // namespace lumo::app
