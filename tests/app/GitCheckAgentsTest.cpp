// Git's steps over the running application's bridge: the full git check probes the agents again
// (an agent installed since the last scan is announced to the windows), and the install step
// without a browser says where else to turn.
#include "AppAddress.h"
#include "BridgeClient.h"
#include "Child.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using testing::Child;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using GitJson = nlohmann::json;

// The reply of call `id`; the events that come first are kept in `events`.
GitJson reply_of(testing::BridgeSocket& page, int id, std::vector<GitJson>& events) {
  while (auto text = page.receive()) {
    GitJson frame = GitJson::parse(*text);
    if (frame["type"] == "reply" && frame["id"] == id) return frame;
    events.push_back(std::move(frame));
  }
  return GitJson();
}

bool announced(const std::vector<GitJson>& events, std::string_view agent) {
  for (const GitJson& frame : events)
    if (frame["type"] == "event" && frame["event"] == "lumo://agents" && frame["payload"]["id"] == agent)
      return true;
  return false;
}

// The app with the folder `bin` first on its PATH, and the page of one of its windows.
class GitCheckAgentsTest : public ::testing::Test {
 protected:
  // Starts the app and opens the page labelled `label`; a failure fails the test (call it under
  // ASSERT_NO_FATAL_FAILURE).
  void start(const std::string& label) {
    app.emplace(
        Child::Options{{LUMO_PROGRAM, "--headless"},
                       {"HOME=" + home.path().string(), "PATH=" + bin.path().string() + ":/usr/bin:/bin",
                        "LUMO_BRIDGE_PORT=0", "DISPLAY="}});
    ASSERT_TRUE(app->started()) << std::strerror(app->spawn_error());
    auto line = app->first_line(90s);
    ASSERT_TRUE(line) << "no address; stderr:\n" << app->err();
    const std::optional<testing::AppAddress> address = testing::app_address(*line);
    ASSERT_TRUE(address) << *line;
    page = testing::BridgeSocket::open(address->port, "/bridge?token=" + address->token + "&label=" + label);
    ASSERT_TRUE(page && page->is_open());
    page->set_timeout(60s);
  }
  // Closes the page and ends the app.
  void stop() {
    page.reset();
    ::kill(app->pid(), SIGTERM);
    EXPECT_TRUE(app->wait(90s));
  }

  testing::TempDir home;
  testing::TempDir bin;
  std::optional<Child> app;
  std::unique_ptr<testing::BridgeSocket> page;
  std::vector<GitJson> events;
};

TEST_F(GitCheckAgentsTest, AFullGitCheckFindsAnAgentInstalledMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(start("hub"));

  // The agents as they are now: no Claude Code.
  page->send(R"({"type":"invoke","id":1,"cmd":"harness_status","args":{}})");
  const GitJson statuses = reply_of(*page, 1, events);
  ASSERT_EQ(statuses["ok"], true) << statuses.dump();
  ASSERT_EQ(statuses["value"][0]["id"], "claude");
  ASSERT_EQ(statuses["value"][0]["installed"], false);

  const fs::path claude = bin.path() / "claude";
  std::ofstream(claude) << "#!/bin/sh\necho '2.1.300 (Claude Code)'\n";
  fs::permissions(claude, fs::perms::owner_all);
  events.clear();
  page->send(R"({"type":"invoke","id":2,"cmd":"git_check","args":{"full":true}})");
  const GitJson checked = reply_of(*page, 2, events);
  EXPECT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_TRUE(announced(events, "claude")) << GitJson(events).dump();

  stop();
}

// Git's download page can't be shown without a program that opens it: the step says where the
// page is and how else git installs, instead of the opener's words alone.
TEST_F(GitCheckAgentsTest, InstallingGitWithoutABrowserGivesThePageAndThePackageManager) {
  const fs::path opener = bin.path() / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
  fs::permissions(opener, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(start("onboarding"));

  page->send(R"({"type":"invoke","id":1,"cmd":"git_install","args":{}})");
  const GitJson reply = reply_of(*page, 1, events);
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(
      reply.value("error", ""),
      "Lumo couldn't open Git's download page (no program opens it (xdg-open ended with exit code: 3)). Open "
      "https://git-scm.com/download/linux in a browser, or install Git with your system's package manager "
      "(for example: sudo apt install git), then check again.");

  stop();
}

}  // namespace
}  // namespace lumo::app
