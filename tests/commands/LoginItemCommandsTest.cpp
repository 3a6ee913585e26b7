// The open-at-login commands over the real bridge, with the autostart folder in the test's home.
#include "commands/LoginItemCommands.h"

#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "ScopedEnv.h"
#include "backend/AnalyticsQueue.h"
#include "platform/ChildSearchPath.h"
#include "platform/LoginItem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using LoginJson = nlohmann::json;

class LoginItemCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_login_item_commands(*registry);
    stand_ins.analytics_queue = &queue;
    start_bridge();
    std::filesystem::create_directories(home.path() / ".lumo");
  }

  // Each event as "<name> <props>", the props being JSON text, so a test compares names and values
  // at once.
  std::vector<std::string> analytics() const {
    std::vector<std::string> events;
    for (const backend::AnalyticsEvent& event : queue.queued()) events.push_back(event.name + " " + event.props);
    return events;
  }
  bool offered() const { return data.read_config().value("login_item_offered", false); }

  // Members are built in the order they stand here: the folder, then the variable naming it, then
  // the entry's path under it. All of it is done before SetUp() starts the bridge, so the commands
  // find the test's folder and not the user's.
  std::filesystem::path config_home = home.path() / "xdg-config";
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.string()};
  std::filesystem::path entry = config_home / "autostart" / "lumo.desktop";
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
};

TEST_F(LoginItemCommandsTest, TheSwitchWritesAndRemovesTheEntryAndCountsAsTheOffer) {
  EXPECT_EQ(value("login_item_status", LoginJson::object()), (LoginJson{{"state", "off"}}));
  EXPECT_EQ(value("login_item_set", {{"on", true}}), (LoginJson{{"state", "on"}}));
  ASSERT_TRUE(std::filesystem::exists(entry));
  const platform::LoginEntry written = platform::read_login_entry(testing::read_text(entry));
  // `exec` is optional, so the test must stop here rather than read an empty one below.
  ASSERT_TRUE(written.exec);
  EXPECT_EQ(platform::program_from_command(*written.exec), platform::program_path_text());
  EXPECT_TRUE(offered());
  EXPECT_EQ(value("login_item_status", LoginJson::object()), (LoginJson{{"state", "on"}}));

  EXPECT_EQ(value("login_item_set", {{"on", false}}), (LoginJson{{"state", "off"}}));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // One event for each change, and none for the two status calls.
  EXPECT_EQ(analytics(), (std::vector<std::string>{R"(setting_changed {"key":"open_at_login","value":true})",
                                                   R"(setting_changed {"key":"open_at_login","value":false})"}));
  EXPECT_EQ(error("login_item_set", LoginJson::object()),
            "invalid args `on` for command `login_item_set`: command login_item_set missing required key on");
}

TEST_F(LoginItemCommandsTest, AnotherCopysEntryIsRefusedButTheChoiceIsStillRecorded) {
  std::filesystem::create_directories(entry.parent_path());
  // The program differs from this one, which is what makes it another copy's entry. Its "--login"
  // argument is left out of the text shown to the user.
  const std::string other = "[Desktop Entry]\nType=Application\nExec=/home/me/old/lumo --login\n";
  testing::write_text(entry, other);
  EXPECT_EQ(value("login_item_status", LoginJson::object()),
            (LoginJson{{"state", "other"}, {"detail", "Another copy of Lumo opens at login: /home/me/old/lumo"}}));
  EXPECT_EQ(error("login_item_set", {{"on", true}}), "Another copy of Lumo opens at login: /home/me/old/lumo");
  // The refusal leaves the file as it was, byte for byte, while the offer and the event are
  // recorded in spite of the error.
  EXPECT_EQ(testing::read_text(entry), other);
  EXPECT_TRUE(offered());
  EXPECT_EQ(analytics(), std::vector<std::string>{R"(setting_changed {"key":"open_at_login","value":true})"});
}

TEST_F(LoginItemCommandsTest, TheStartupSettingsOpenWhenTheDesktopHasThemAndAreOnlyLoggedElse) {
  // The search path belongs to the whole process, so it is saved here and put back below;
  // otherwise later tests would search the folders of this one.
  platform::ChildSearchPath& search = platform::ChildSearchPath::process();
  const std::string saved = search.current();
  const std::filesystem::path empty = home.path() / "empty-bin";
  std::filesystem::create_directories(empty);
  // With an empty folder as the whole path there is no settings program to find. The command still
  // answers null, and the failure goes to the log.
  search.set(empty.string());
  EXPECT_EQ(value("login_item_open_settings", LoginJson::object()), nullptr);
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith("[lumo] open Startup settings: ")));

  // GNOME's settings program, standing in with a note that it ran.
  const std::filesystem::path bin = home.path() / "bin";
  const std::filesystem::path noted = home.path() / "opened.txt";
  // The colon does nothing, but its redirect creates the file, which shows that the program ran.
  testing::make_executable(bin / "gnome-session-properties", "#!/bin/sh\n: > '" + noted.string() + "'\n");
  search.set(bin.string());
  EXPECT_EQ(value("login_item_open_settings", LoginJson::object()), nullptr);
  search.set(saved);
  // The reply says nothing about whether the program has finished, so the file is waited for.
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(noted); }));
}

}  // namespace
}  // namespace lumo::commands
