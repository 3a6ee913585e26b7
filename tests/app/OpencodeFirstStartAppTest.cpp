// OpenCode's first start on a home that has no OpenCode database yet, as a new user meets it: the
// hub asks for OpenCode's models (a probe that starts OpenCode) while the chat's first turn starts
// OpenCode too. Each makes the database on its start, so neither may fail for the other's making
// of it. Each round begins with no database.
#include "AgentTurnsFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::app::agent_turns_test {
namespace {

class OpencodeFirstStartAppTest : public AgentTurnsAppTest {
 protected:
  AppJson model_script() override {
    return {{"side", "Fake title"}, {"steps", AppJson::array({AppJson{{"text", "Hello."}}})}};
  }
  // Sends a command from `page` without waiting for its reply.
  static void send_from(lumo::testing::BridgeSocket& page, const std::string& cmd, AppJson args) {
    ASSERT_TRUE(
        page.send(AppJson{{"type", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
  }
  // The reply `page` gets to what it sent, or null after a minute.
  static AppJson reply_on(lumo::testing::BridgeSocket& page) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = page.receive();
      if (!frame) continue;
      AppJson message = AppJson::parse(*frame, nullptr, false);
      if (message.is_object() && message.value("type", "") == "reply" && message.value("id", 0) == 1)
        return message;
    }
    return AppJson();
  }
};

TEST_P(OpencodeFirstStartAppTest, AFirstTurnBesideTheModelProbeOnANewDataFolderAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_lumo());
  invoke("lumo_set_active", {{"folder", project.string()}});
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // No OpenCode runs between rounds: the last probe and turn have answered.
    fs::remove_all(home / ".local/share/opencode");
    sid = create_chat("opencode");
    ASSERT_FALSE(sid.empty());
    // The hub's model list, asked by a second page, and the typed request, at once.
    std::unique_ptr<lumo::testing::BridgeSocket> models = open_window("hub");
    ASSERT_TRUE(models && models->is_open());
    ASSERT_NO_FATAL_FAILURE(
        send_from(*models, "models_catalog", {{"harness", "opencode"}, {"refresh", true}}));
    send("Say hello.");
    const std::vector<AppJson> errors = entries("error");
    EXPECT_TRUE(errors.empty()) << errors.front().dump();
    EXPECT_EQ(last_reply(), "Hello.");
    const AppJson probed = reply_on(*models);
    EXPECT_TRUE(probed.value("ok", false)) << probed.dump();
  }
  stop_lumo();
}

INSTANTIATE_TEST_SUITE_P(OpenCode, OpencodeFirstStartAppTest,
                         ::testing::Values(AgentKind{"OpenCode", HarnessId::OpenCode, false}));

}  // namespace
}  // namespace lumo::app::agent_turns_test
