#include "platform/LoginItem.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::platform {
namespace {

namespace fs = std::filesystem;
using Match = LoginCommandMatch::Kind;

constexpr std::string_view kProgram = "/opt/Lumo App/lumo";

std::uint32_t login_file_mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class LoginItemTest : public ::testing::Test {
 protected:
  LoginItem item_for(std::optional<std::string> program) {
    return LoginItem(LoginItemPlaces{.program = std::move(program), .entry = entry}, clock, log);
  }
  LoginItem item() { return item_for(std::string(kProgram)); }
  void put_entry(const std::string& text) {
    fs::create_directories(entry.parent_path());
    testing::write_text(entry, text);
  }

  testing::TempDir home;
  fs::path entry = home / "config" / "autostart" / "lumo.desktop";
  testing::FakeClock clock;
  testing::CaptureLogger log;
};

TEST(LoginCommand, TheProgramPartAndTheComparison) {
  struct Case {
    std::string command;
    std::string program;
  } cases[] = {
      {"\"/opt/Lumo App/lumo\" --login", "/opt/Lumo App/lumo"},
      {"  /usr/bin/lumo --login  ", "/usr/bin/lumo"},
      {"/usr/bin/lumo", "/usr/bin/lumo"},
      // Unquoted, a path with a space is cut at the space.
      {"/opt/Lumo App/lumo --login", "/opt/Lumo"},
      // An unclosed quote runs to the end.
      {"\"/opt/lumo --login", "/opt/lumo --login"},
      // The Exec escapes inside quotes, and a doubled percent sign.
      {R"("/opt/a\"b\$c\`d\\e/100%%/lumo" --login)", R"(/opt/a"b$c`d\e/100%/lumo)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(program_from_command(c.command), c.program) << c.command;

  EXPECT_EQ(compare_login_command(std::nullopt, kProgram), LoginCommandMatch{});
  EXPECT_EQ(compare_login_command("\"/opt/Lumo App/lumo\" --login", kProgram).kind, Match::SameProgram);
  // Paths are compared exactly: a case difference is another program here.
  EXPECT_EQ(compare_login_command("\"/opt/lumo app/lumo\" --login", kProgram),
            (LoginCommandMatch{Match::AnotherProgram, "/opt/lumo app/lumo"}));
  EXPECT_EQ(compare_login_command("/opt/Lumo App/lumo --login", kProgram),
            (LoginCommandMatch{Match::AnotherProgram, "/opt/Lumo"}));
}

TEST(LoginCommand, WhatLumoWritesReadsBackAsItsOwnProgram) {
  for (std::string program : {"/usr/bin/lumo", "/opt/Lumo App/lumo", R"(/tmp/we"ird $x `y` \z 50%/lumo)",
                              "/tmp/tab\there/lumo"}) {
    const LoginEntry entry = read_login_entry(login_entry_text(program));
    ASSERT_TRUE(entry.exec) << program;
    EXPECT_EQ(program_from_command(*entry.exec), program);
    EXPECT_FALSE(entry.switched_off);
  }
  EXPECT_EQ(login_entry_text("/usr/bin/lumo"),
            "[Desktop Entry]\nType=Application\nName=Lumo\nExec=\"/usr/bin/lumo\" --login\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(LoginCommand, OnlyTheExactArgumentIsAStartAtLogin) {
  const std::vector<std::string> args[] = {{"lumo", "--login"}, {"lumo", "--headless", "--login"}};
  for (const auto& a : args) EXPECT_TRUE(started_at_login(a));
  const std::vector<std::string> not_login[] = {{"--login"}, {"lumo", "--Login"}, {"lumo", "--login=1"},
                                                {"lumo", "--loginx"}, {"lumo", " --login"}, {"lumo"}};
  for (const auto& a : not_login) EXPECT_FALSE(started_at_login(a));

  testing::CaptureLogger log;
  log_started_at_login(false, log);
  log_started_at_login(true, log);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[lumo] launch: started by the desktop at sign-in (Hub closed, muted)"));
}

TEST_F(LoginItemTest, TheStatusOfEachKindOfEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    records::LoginItemStatus status;
  } cases[] = {
      {"no file", std::nullopt, records::login_item_off()},
      {"ours", login_entry_text(kProgram), records::login_item_on()},
      {"ours, hidden", login_entry_text(kProgram) + "Hidden=true\n", records::login_item_off()},
      {"ours, switched off by the desktop",
       "[Desktop Entry]\nExec=\"/opt/Lumo App/lumo\" --login\nX-GNOME-Autostart-enabled=false\n",
       records::login_item_off()},
      {"ours, a Hidden of another group", login_entry_text(kProgram) + "[Desktop Action x]\nHidden=true\n",
       records::login_item_on()},
      {"another copy's", "[Desktop Entry]\nExec=/home/me/old/lumo --login\n",
       records::login_item_other("/home/me/old/lumo")},
      {"no Exec", "[Desktop Entry]\nName=Lumo\n", records::login_item_off()},
      {"odd quoting", "[Desktop Entry]\nExec=\"/opt/Lumo App/lumo --login\n",
       records::login_item_other("/opt/Lumo App/lumo --login")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(entry);
    if (c.file) put_entry(*c.file);
    EXPECT_EQ(item().read_login_item_status(), c.status);
  }
  EXPECT_EQ(item_for(std::nullopt).read_login_item_status(), records::login_item_unavailable());
  EXPECT_EQ(item_for(std::nullopt).read_login_item_status().detail, "Lumo couldn't find its own program file.");
}

TEST_F(LoginItemTest, TurningOnWritesTheEntryForAllToReadAndDropsASwitchOff) {
  const mode_t old_mask = ::umask(077);
  auto on = item().set_login_item(true);
  ::umask(old_mask);
  ASSERT_THAT(on, testing::IsOk());
  EXPECT_EQ(*on, records::login_item_on());
  EXPECT_EQ(testing::read_text(entry), login_entry_text(kProgram));
  EXPECT_EQ(login_file_mode(entry), 0644u);
  // The folders it made are the user's alone.
  EXPECT_EQ(login_file_mode(entry.parent_path()), 0700u);
  EXPECT_EQ(login_file_mode(entry.parent_path().parent_path()), 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(testing::list_names(entry.parent_path()), std::vector<std::string>{"lumo.desktop"});

  put_entry(login_entry_text(kProgram) + "Hidden=true\n");
  ASSERT_EQ(item().read_login_item_status(), records::login_item_off());
  EXPECT_THAT(item().set_login_item(true), testing::HasValue(records::login_item_on()));
  EXPECT_EQ(testing::read_text(entry), login_entry_text(kProgram));
}

TEST_F(LoginItemTest, TurningOffRemovesTheEntryAndAMissingOneIsNoError) {
  EXPECT_THAT(item().set_login_item(false), testing::HasValue(records::login_item_off()));
  ASSERT_THAT(item().set_login_item(true), testing::IsOk());
  EXPECT_THAT(item().set_login_item(false), testing::HasValue(records::login_item_off()));
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(LoginItemTest, RefusalsChangeNothing) {
  // Another copy's entry stays as it is, either way.
  const std::string other = "[Desktop Entry]\nExec=/home/me/old/lumo --login\n";
  put_entry(other);
  for (bool on : {true, false})
    EXPECT_THAT(item().set_login_item(on), testing::FailsWith("Another copy of Lumo opens at login: /home/me/old/lumo"));
  EXPECT_EQ(testing::read_text(entry), other);

  EXPECT_THAT(item_for(std::nullopt).set_login_item(true), testing::FailsWith("Lumo couldn't find its own program file."));

  // A place the entry can't be written to (the autostart folder is a file here; a folder without
  // write permission fails the same way, but not for root): the error names the entry, and the
  // status stays.
  fs::remove_all(entry.parent_path());
  testing::write_text(entry.parent_path(), "");
  auto refused = item().set_login_item(true);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("Lumo couldn't save " + entry.string() + " ("));
  EXPECT_EQ(item().read_login_item_status(), records::login_item_off());

  // An entry that can't be removed: the error names it.
  fs::remove(entry.parent_path());
  fs::create_directories(entry / "in-the-way");
  auto kept = item().set_login_item(false);
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error().message(), ::testing::StartsWith("Lumo couldn't remove " + entry.string() + " ("));
  EXPECT_TRUE(fs::exists(entry / "in-the-way"));
}

TEST_F(LoginItemTest, TheDefaultIsAppliedOnceAfterOnboarding) {
  DataFolder data(home / "user", clock, log);
  fs::create_directories(home / "user" / ".lumo");
  const fs::path config = home / "user" / ".lumo" / "config.json";
  auto offered = [&] { return data.read_config().value("login_item_offered", false); };

  // Before onboarding nothing happens.
  offer_login_item(item(), data, log);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(offered());

  testing::write_text(config, R"({"onboarded": true})");
  // Without a program path the offer waits for a later start.
  offer_login_item(item_for(std::nullopt), data, log);
  EXPECT_FALSE(offered());

  offer_login_item(item(), data, log);
  EXPECT_TRUE(offered());
  EXPECT_EQ(item().read_login_item_status(), records::login_item_on());
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] open at login: on (default on, once)"));

  // Once offered, a later start leaves the user's choice alone.
  ASSERT_THAT(item().set_login_item(false), testing::IsOk());
  offer_login_item(item(), data, log);
  EXPECT_FALSE(fs::exists(entry));

  // Another copy's entry only marks the offer made.
  testing::write_text(config, R"({"onboarded": true})");
  const std::string other = "[Desktop Entry]\nExec=/home/me/old/lumo --login\n";
  put_entry(other);
  offer_login_item(item(), data, log);
  EXPECT_TRUE(offered());
  EXPECT_EQ(testing::read_text(entry), other);

  // A default that fails is logged and still counts as offered, so it is never tried again.
  testing::write_text(config, R"({"onboarded": true})");
  fs::remove_all(entry.parent_path());
  testing::write_text(entry.parent_path(), "");
  offer_login_item(item(), data, log);
  EXPECT_TRUE(offered());
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith("[lumo] open at login: Lumo couldn't save ")));
}

}  // namespace
}  // namespace lumo::platform
