/*
 * Checks the commands that turn on a folder's history and keep its set-up settings, and below them
 * the set-up table and the analytics functions, called directly. SetUp makes just an empty project
 * folder in the temporary home; a test that needs a repository or settings adds them itself. The
 * command tests splice the folder's path into raw JSON, so they can also send arguments of the
 * wrong type, and then compare replies and saved files, often to the letter.
 */
#include "commands/WorkspaceSetupCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "QueuedAnalytics.h"
#include "RecordedAnalytics.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "commands/ShellSetupApp.h"
#include "platform/Analytics.h"
#include "shell/Shell.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class WorkspaceSetupCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.analytics = &analytics;
    add_workspace_setup_commands(*registry);
    fs::create_directories(project);
  }
  // Gives the path as a JSON string with its quotes and escapes, ready to be put into argument
  // text.
  static std::string quoted(const fs::path& path) { return ordered_json(path.string()).dump(); }

  fs::path project = home / "code" / "site";
  lumo::testing::RecordedAnalytics analytics;
};

TEST_F(WorkspaceSetupCommandsTest, TurningOnHistoryForAFolder) {
  testing::write_text(project / "index.html", "<p>hi</p>");
  // Left without its closing brace: each call adds further fields and the brace, or the brace
  // alone.
  std::string folder = R"({"folder":)" + quoted(project);

  auto status = call("project_history_status", folder + "}");
  ASSERT_TRUE(status.ok) << status.body;
  EXPECT_EQ(ordered_json::parse(status.body)["git"], false);

  auto on = call("project_history_on", folder + R"(,"name":"Ada","email":"ada@example.com"})");
  ASSERT_TRUE(on.ok) << on.body;
  // Two files from a folder that held one: index.html and the .gitignore that the command wrote
  // itself.
  EXPECT_EQ(on.body, R"({"files":2,"wrote_gitignore":true,"left_out":[]})");
  EXPECT_EQ(ordered_json::parse(call("project_history_status", folder + "}").body)["git"], true);

  auto again = call("project_history_on", folder + "}");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "This folder already has history.");
  // Each attempt is counted, the refused one too.
  const ordered_json history_on{{"event", "workspace"}, {"properties", {{"action", "history_on"}}}};
  EXPECT_EQ(analytics.events(), (std::vector<ordered_json>{history_on, history_on}));

  // Asked twice on purpose: the folder must stand in the list once, not once for each call.
  ASSERT_TRUE(call("project_history_no_ask", folder + "}").ok);
  ASSERT_TRUE(call("project_history_no_ask", folder + "}").ok);
  EXPECT_EQ(data.read_config()["history_no_ask"], ordered_json::array({project.string()}));
}

TEST_F(WorkspaceSetupCommandsTest, TheUsersOwnSetup) {
  std::string folder = R"({"folder":)" + quoted(project);
  // The names of files are tidied before saving: " .env " loses its spaces and the empty one is
  // dropped. The missing "run" is saved as an empty string.
  auto saved = call("workspace_setup_set", folder + R"(,"script":"npm ci","files":[" .env ",""]})");
  ASSERT_TRUE(saved.ok) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_EQ(testing::read_text(*data.project_data_dir(project.string()) / "setup.json"),
            "{\n  \"script\": \"npm ci\",\n  \"files\": [\n    \".env\"\n  ],\n  \"run\": \"\"\n}");

  // One entry that isn't text refuses the whole call. Just the start of the message is compared,
  // up to the argument and command it names.
  auto refused = call("workspace_setup_set", folder + R"(,"script":"","files":[".env",3]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.body, StartsWith("invalid args `files` for command `workspace_setup_set`"));

  auto keep = call("setup_keep_mine", folder + R"(,"ws":"nope"})");
  EXPECT_FALSE(keep.ok);
  EXPECT_EQ(keep.body, "no such workspace");
}

// A setup.json edited by hand into one that doesn't read shows as the defaults; the next save from
// the page keeps the user's text beside it rather than over it.
TEST_F(WorkspaceSetupCommandsTest, ASaveOverAHandEditedSetupThatDoesntReadKeepsItAside) {
  std::string folder = R"({"folder":)" + quoted(project);
  ASSERT_TRUE(call("workspace_setup_set", folder + R"(,"script":"npm ci","files":[".env"]})").ok);
  const fs::path file = *data.project_data_dir(project.string()) / "setup.json";
  // The commas after "local.json" and after the list make this invalid JSON, the sort of slip a
  // hand edit leaves.
  const std::string edited =
      "{\n  \"script\": \"npm ci\\nmake gen\",\n  \"files\": [\".env*\", \"local.json\",],\n}\n";
  testing::write_text(file, edited);
  auto shown = call("workspace_setup_get", folder + "}");
  ASSERT_TRUE(shown.ok) << shown.body;
  // These are the defaults, not what could be rescued from the text: "npm ci" and "local.json" are
  // both absent.
  EXPECT_EQ(ordered_json::parse(shown.body)["mine"],
            ordered_json::parse(R"({"script":"","files":[".env*"],"run":""})"));

  // The name of the file kept aside ends in the wall clock's milliseconds, so the clock is set to
  // make it predictable.
  clock.set_wall(1'700'000'000'000);
  ASSERT_TRUE(
      call("workspace_setup_set", folder + R"(,"script":"","files":[".env*"],"run":"npm run dev"})").ok);
  // The old text must survive to the byte, its mistakes included, so that the user can repair it.
  EXPECT_EQ(testing::read_text(file.parent_path() / "setup.json.bad-1700000000000"), edited);
  EXPECT_EQ(ordered_json::parse(call("workspace_setup_get", folder + "}").body)["mine"]["run"],
            "npm run dev");
}

TEST_F(WorkspaceSetupCommandsTest, SetupEventsReachTheWindows) {
  std::vector<std::string> payloads;
  shell->listen("lumo://setup", [&](const shell::Event& event) { payloads.push_back(event.payload.text); });
  ShellSetupApp app(*shell);
  platform::NoAnalytics analytics;
  workspace::SetupTable table{analytics};
  // The table sends its events through the app, so this has to come before the label is set.
  table.set_app(app);
  table.set_label("/p", "c1", std::string(workspace::kLabelMaking));
  // Read without waiting, so the event has to arrive before set_label returns. The payload carries
  // the state and not the label.
  EXPECT_THAT(payloads, ::testing::ElementsAre(R"({"folder":"/p","sid":"c1","state":"running"})"));
}

TEST_F(WorkspaceSetupCommandsTest, SetupOutcomesAreRecordedInTheAnalytics) {
  // Each of these refers to the one before it, so the order of declaration matters; the local
  // analytics hides the fixture's member of that name.
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue(data, sender);
  testing::QueuedAnalytics analytics(queue);
  workspace::track_setup_done(analytics, "ok", 12);
  // An exit of -1 is recorded as a script that couldn't be started ("setup_spawn_failed"), any
  // real code such as the 2 below as "setup_exit". Both failures give two events, one for what was
  // shown and one for the error.
  workspace::track_setup_failed(analytics, workspace::SetupFailure{"mine", -1});
  workspace::track_setup_failed(analytics, workspace::SetupFailure{"project", 2});
  workspace::SetupTable table{analytics};
  // Gives a single error event and no "shown" one, and git's message stays out of what is queued.
  // No app has been set on this table, and it must manage without.
  table.fail_creation("/p", "c1", "fatal: no such branch");
  std::vector<std::string> queued;
  for (const backend::AnalyticsEvent& event : queue.queued()) queued.push_back(event.name + " " + event.props);
  EXPECT_THAT(queued, ::testing::ElementsAre(
                          R"(workspace {"outcome":"ok","secs":12,"action":"setup_done"})",
                          R"(shown {"what":"setup_failed"})",
                          R"(error {"area":"workspace","code":"setup_spawn_failed","fatal":false,"exit":-1,"where":"mine"})",
                          R"(shown {"what":"setup_failed"})",
                          R"(error {"area":"workspace","code":"setup_exit","fatal":false,"exit":2,"where":"project"})",
                          R"(error {"area":"workspace","code":"create_failed","fatal":false})"));
}

TEST_F(WorkspaceSetupCommandsTest, WhatTheSettingsPanelShows) {
  testing::init_repo(project);
  fs::create_directories(project / ".lumo");
  testing::write_text(project / ".lumo" / "settings.toml", "[scripts]\nsetup = \"npm ci\"\n");
  testing::commit_all(project, "settings");
  std::string folder = R"({"folder":)" + quoted(project);

  // The project alone: the number of ports each workspace gets.
  auto whole = call("workspace_setup_get", folder + "}");
  ASSERT_TRUE(whole.ok) << whole.body;
  ordered_json shown = ordered_json::parse(whole.body);
  EXPECT_EQ(shown["root"], (home / "Lumo" / "workspaces").string());
  EXPECT_EQ(shown["repo"]["script"], "npm ci");
  EXPECT_EQ(shown["repo"]["from"], "project");
  EXPECT_EQ(shown["mine"], ordered_json({{"script", ""}, {"files", {".env*"}}, {"run", ""}}));
  // Without a workspace "ports" is a plain number; with one, as below, it is an object with "base"
  // and "count". A reader has to handle both forms.
  EXPECT_EQ(shown["ports"], 10);

  // The project folder's workspace: made on first need, with a block of ports of its own.
  auto root = call("workspace_setup_get", folder + R"(,"ws":"main"})");
  ASSERT_TRUE(root.ok) << root.body;
  shown = ordered_json::parse(root.body);
  EXPECT_EQ(shown["repo"]["local"], nullptr);
  EXPECT_EQ(shown["ports"]["count"], 10);
  // The test saved no such record, so the command made it. The base it answered must be the stored
  // one, or a later call could name other ports for the same workspace.
  auto kept = store::load_workspace(data, project.string(), "main");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->port_base, shown["ports"]["base"].get<std::uint16_t>());

  // An id that looks like a path is refused for its form, with another message than an unknown id
  // such as "nope" gets from setup_keep_mine.
  auto refused = call("workspace_setup_get", folder + R"(,"ws":"../main"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "invalid workspace id");
}

}  // namespace
}  // namespace lumo::commands
