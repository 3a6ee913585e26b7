// The running application (`lumo --headless`) driven over its bridge as a page drives it, on a
// machine without a keyring: no D-Bus session, so no Secret Service.
#include "BridgeClient.h"
#include "Child.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Child;

class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.emplace(Child::Options{
        {LUMO_PROGRAM, "--headless"},
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="}});
    ASSERT_TRUE(app->started()) << std::strerror(app->spawn_error());
    auto line = app->first_line(90s);
    ASSERT_TRUE(line) << "no address; stderr:\n" << app->err();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        *line, match, std::regex(R"(Lumo is running at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")));
    page = testing::BridgeSocket::open(static_cast<std::uint16_t>(std::stoi(match[1])),
                                       "/bridge?token=" + std::string(match[2]) + "&label=main");
    ASSERT_TRUE(page->is_open());
  }
  void TearDown() override {
    page.reset();
    if (!app) return;
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(Child::exit_code(app->wait(90s)), 0) << app->err();
  }

  // The reply to one call; events that come first are passed over.
  Json invoke(const std::string& command, const Json& args) {
    const std::uint64_t id = ++next_id;
    page->send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto frame = page->receive()) {
      Json parsed = Json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed;
    }
    return Json();
  }

  testing::TempDir home;
  std::optional<Child> app;
  std::unique_ptr<testing::BridgeSocket> page;
  std::uint64_t next_id = 0;
};

TEST_F(HeadlessAppTest, AConnectionWhoseKeyCannotBeKeptIsNotAdded) {
  const Json keyed = {{"harness", "codex"},
                      {"name", "work"},
                      {"provider", "openrouter"},
                      {"credential", "sk-or-0123456789abcdef"},
                      {"models", Json::array()}};
  Json added = invoke("connection_add", keyed);
  ASSERT_EQ(added["ok"], false) << added.dump();
  EXPECT_NE(added["error"].get<std::string>().find("Lumo couldn't save the API key ("), std::string::npos)
      << added;
  EXPECT_EQ(added["error"].get<std::string>().find("sk-or-"), std::string::npos);
  Json listed = invoke("accounts_list", {{"harness", "codex"}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  for (const Json& account : listed["value"])
    EXPECT_NE(account["name"], "work");
  std::stringstream accounts;
  accounts << std::ifstream(home / ".lumo" / "accounts.json").rdbuf();
  EXPECT_EQ(accounts.str().find("work"), std::string::npos) << accounts.str();

  // Asked again, it is still refused: nothing was kept in memory as if it were saved.
  EXPECT_EQ(invoke("connection_add", keyed)["ok"], false);
  // A connection without a key needs no keyring.
  Json local =
      invoke("connection_add",
             {{"harness", "codex"}, {"name", "local"}, {"provider", "ollama"}, {"models", Json::array()}});
  EXPECT_EQ(local["ok"], true) << local.dump();
}

}  // namespace
}  // namespace lumo::app
