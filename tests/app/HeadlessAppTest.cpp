// The running application (`lumo --headless`) driven over its bridge as a page drives it, on a
// machine without a keyring: no D-Bus session, so no Secret Service.
#include "HeadlessPage.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>


namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class HeadlessAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="});
  }
  void TearDown() override { stop(); }

  testing::TempDir home;
};

TEST_F(HeadlessAppTest, AConnectionWhoseKeyCannotBeKeptIsNotAdded) {
  const Json keyed = {{"harness", "codex"},
                      {"name", "work"},
                      {"provider", "openrouter"},
                      {"credential", "sk-or-0123456789abcdef"},
                      {"models", Json::array()}};
  Json added = invoke_in("hub", "connection_add", keyed);
  ASSERT_EQ(added["ok"], false) << added.dump();
  EXPECT_NE(added["error"].get<std::string>().find("Lumo couldn't save the API key ("), std::string::npos)
      << added;
  EXPECT_EQ(added["error"].get<std::string>().find("sk-or-"), std::string::npos);
  Json listed = invoke_in("hub", "accounts_list", {{"harness", "codex"}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  for (const Json& account : listed["value"])
    EXPECT_NE(account["name"], "work");
  std::stringstream accounts;
  accounts << std::ifstream(home / ".lumo" / "accounts.json").rdbuf();
  EXPECT_EQ(accounts.str().find("work"), std::string::npos) << accounts.str();

  // Asked again, it is still refused: nothing was kept in memory as if it were saved.
  EXPECT_EQ(invoke_in("hub", "connection_add", keyed)["ok"], false);
  // A connection without a key needs no keyring.
  Json local =
      invoke_in("hub", "connection_add",
             {{"harness", "codex"}, {"name", "local"}, {"provider", "ollama"}, {"models", Json::array()}});
  EXPECT_EQ(local["ok"], true) << local.dump();
}

// The hub asks for its focus again a moment after it opens: a quit at once waits for none of that
// and ends cleanly.
TEST_F(HeadlessAppTest, AQuitRightAfterTheHubOpensEndsCleanly) {
  EXPECT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  stop();
  app.reset();
}

}  // namespace
}  // namespace lumo::app
