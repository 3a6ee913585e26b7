// The update commands through the registry, against the fake of Lumo's server: the state, a
// manual check that answers at once and reports through the event, and a restart with nothing
// downloaded.
#include "commands/UpdateCommands.h"

#include "../backend/BackendFixture.h"
#include "../backend/FakeBackend.h"
#include "CommandFixture.h"
#include "Eventually.h"
#include "backend/Updates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;

// Compared with the reply as plain text, so the order of the keys and the written-out nulls count
// as much as the values. The version is the one serve() passes as current_version.
constexpr std::string_view kIdle =
    R"({"state":"idle","current":"0.4.178","version":null,"notes":null,"error":null,"required":false})";

// Begins with no update service at all: `updates` stays null until a test calls serve(), which
// lets one test see the commands both without the service and with it.
class UpdateCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_update_commands(*registry);
  }
  // A check can outlast the reply that started it, so the wait comes before the base teardown
  // takes away what the check was built on. A test that never got through serve() has nothing to
  // wait for.
  void TearDown() override {
    if (updates) {
      EXPECT_TRUE(lumo::testing::eventually([&] { return !updates->check_running().load(); }));
    }
    CommandFixture::TearDown();
  }
  // Starts the fake with a single route that answers 204, which a check reports as "latest". The
  // route's key holds the whole query, the version included, so it has to change together with
  // current_version below.
  void serve() {
    std::filesystem::path scenario = home.path() / "scenario.json";
    testing::write_text(
        scenario,
        ordered_json{{"routes", {{"GET /v1/app/update?target=linux&arch=x86_64&current=0.4.178", {{{"status", 204}}}}}}}
            .dump());
    ASSERT_TRUE(fake.start(scenario)) << fake.error;
    // Built after the fake has started, because api_base is taken from the running fake.
    updates = std::make_unique<backend::Updates>(
        app, app, *stand_ins.http, runtime, clock, log,
        backend::UpdateOptions{.api_base = fake.base(),
                               .current_version = "0.4.178",
                               .public_key = std::string(config::builtin_config().updater_pubkey),
                               .program_folder = home.path() / "program",
                               .temp_folder = home.path() / "tmp",
                               .desktop = no_desktop});
    stand_ins.updates = updates.get();
  }
  // Declared ahead of `updates`, like the app and the fake, so that it is destroyed after the
  // object built with it.
  backend::NoUpdateDesktop no_desktop;
  // Keeps the state of each update event in the order of arrival and skips events of other names.
  std::vector<std::string> update_events() const {
    std::vector<std::string> states;
    for (const auto& event : app.events())
      if (event.name == "lumo://update") states.push_back(ordered_json::parse(event.payload)["state"]);
    return states;
  }

  backend::RecordingApp app;
  backend::FakeBackend fake;
  std::unique_ptr<backend::Updates> updates;
};

TEST_F(UpdateCommandsTest, StatusCheckAndRestart) {
  EXPECT_EQ(call("update_status", "{}").body, "Updates aren't available in this run.");
  serve();
  EXPECT_EQ(call("update_status", "{}").body, kIdle);
  testing::Reply checked = call("update_check", R"({"manual":true})");
  ASSERT_TRUE(checked.ok) << checked.body;
  // The reply to the check says nothing of its outcome, so the test waits for the second event.
  // Comparing at once could find just "checking".
  ASSERT_TRUE(lumo::testing::eventually([&] { return update_events().size() == 2; }));
  EXPECT_EQ(update_events(), (std::vector<std::string>{"checking", "latest"}));
  EXPECT_EQ(ordered_json::parse(call("update_status", "{}").body)["state"], "latest");

  testing::Reply restart = call("update_restart", R"({"force":true})");
  // `force` doesn't get round the missing download: the restart is still refused.
  EXPECT_FALSE(restart.ok);
  EXPECT_EQ(restart.body, "No update is ready.");
  EXPECT_FALSE(call("update_check", R"({"manual":"yes"})").ok);
  // Both flags are required, though `force` changes nothing.
  EXPECT_EQ(call("update_restart", "{}").body,
            "invalid args `force` for command `update_restart`: command update_restart missing required key force");
  EXPECT_EQ(call("update_check", "{}").body,
            "invalid args `manual` for command `update_check`: command update_check missing required key manual");
}

}  // namespace
}  // namespace lumo::commands
