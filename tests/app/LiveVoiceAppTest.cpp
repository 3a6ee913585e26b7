// The live voice's commands on the running application (`lumo --headless`): the status before any
// start, the start refused while signed out, typing with no voice, the spoken replies off and on,
// the attachments' arguments, and (signed in, with the keyring of the test session) a start that
// opens the cross-chat voice on the microphone and a stop that ends it.
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "HeadlessPage.h"
#include "TempDir.h"
#include "backend/AccessToken.h"
#include "config/BuiltinConfig.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Vault.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class LiveVoiceAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override { std::filesystem::create_directories(home.path() / ".lumo"); }
  void TearDown() override {
    stop();
    if (keyring) platform::remove_vault_entries(*keyring);
  }
  void start_app(const std::string& config) {
    testing::write_text(home / ".lumo/config.json", config);
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
                                    "DISPLAY=", "PULSE_SERVER=unix:/nonexistent"};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    start(env);
  }
  Json value(const std::string& command, const Json& args) {
    Json reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  }
  std::string error(const std::string& command, const Json& args) {
    Json reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply.dump();
    return reply.value("error", std::string());
  }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::optional<platform::SecretServiceVaultStore> keyring;
};

TEST_F(LiveVoiceAppTest, WithoutSignInNothingStartsAndTheOtherCommandsAnswer) {
  start_app(R"({"onboarded": true})");
  const Json idle{{"live", false}, {"down", false},       {"router", false},
                  {"focused", nullptr}, {"connected", Json::array()}, {"talk", nullptr}};
  EXPECT_EQ(value("voice_status", Json::object()), idle);
  EXPECT_EQ(value("gemini_active", Json::object()), nullptr);
  EXPECT_EQ(value("gemini_send_text", {{"text", "hello"}}), nullptr);
  EXPECT_EQ(error("gemini_start", {{"folder", (home.path() / "proj").string()}, {"device", nullptr}}), "signed out");
  EXPECT_EQ(value("voice_status", Json::object()), idle);

  EXPECT_EQ(value("gemini_silent", Json::object()), false);
  EXPECT_EQ(value("gemini_set_silent", {{"silent", true}}), nullptr);
  EXPECT_EQ(next_event("lumo://silent-changed")["payload"], true);
  EXPECT_EQ(value("gemini_silent", Json::object()), true);

  EXPECT_EQ(value("voice_attach_set", {{"folder", "/p"}, {"sid", "s1"}, {"paths", Json::array()}}), nullptr);
  EXPECT_NE(error("voice_attach_set", {{"sid", "s1"}, {"paths", Json::array()}}).find("folder"), std::string::npos);
  EXPECT_EQ(value("gemini_stop", Json::object()), nullptr);
}

// Pressing talk in a chat while one voice serves all chats makes it the talk chat, which the
// voice's status shows; muting ends it. A chat that does not load changes nothing.
TEST_F(LiveVoiceAppTest, TalkInAChatSetsTheTalkChatUntilTheUserMutes) {
  const std::filesystem::path project = home.path() / "proj";
  std::filesystem::create_directories(project);
  platform::DataFolder data{home.path(), clock, log};
  records::Session chat = store::create_session(data, project.string(), "claude");
  chat.title = "Checkout";
  store::save_session(data, project.string(), chat);
  start_app(R"({"onboarded": true, "voice_mega": true})");
  auto talk = [&] { return value("voice_status", Json::object())["talk"]; };
  EXPECT_EQ(talk(), nullptr);
  EXPECT_EQ(value("voice_chat_note", {{"folder", project.string()}, {"sid", "no-such-chat"}}), nullptr);
  EXPECT_EQ(talk(), nullptr);
  EXPECT_EQ(value("voice_chat_note", {{"folder", project.string()}, {"sid", chat.id}}), nullptr);
  EXPECT_EQ(talk(), chat.id);
  EXPECT_EQ(value("mic_set_muted", {{"muted", false}}), nullptr);
  EXPECT_EQ(talk(), chat.id) << "unmuting keeps the talk chat";
  EXPECT_EQ(value("mic_set_muted", {{"muted", true}}), nullptr);
  EXPECT_EQ(talk(), nullptr);
  EXPECT_NE(error("voice_chat_note", {{"folder", project.string()}}).find("sid"), std::string::npos);
}

// With one voice per chat there is no talk chat to keep.
TEST_F(LiveVoiceAppTest, TalkInAChatKeepsNoTalkChatWithAVoicePerChat) {
  const std::filesystem::path project = home.path() / "proj";
  std::filesystem::create_directories(project);
  platform::DataFolder data{home.path(), clock, log};
  const records::Session chat = store::create_session(data, project.string(), "claude");
  start_app(R"({"onboarded": true})");
  EXPECT_EQ(value("voice_chat_note", {{"folder", project.string()}, {"sid", chat.id}}), nullptr);
  EXPECT_EQ(value("voice_status", Json::object())["talk"], nullptr);
}

TEST_F(LiveVoiceAppTest, ASignedInStartOpensTheCrossChatVoiceOnTheMicrophoneAndAStopEndsIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
    GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
  }
  keyring.emplace(std::string(config::kIdentifier));
  {
    platform::Vault vault(*keyring, home.path() / ".lumo" / "vault", clock, log);
    ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, "refresh-token"));
  }
  start_app(R"({"onboarded": true, "voice_mega": true})");
  const std::string folder = (home.path() / "proj").string();
  EXPECT_EQ(value("gemini_start", {{"folder", folder}}), nullptr);
  EXPECT_EQ(value("voice_status", Json::object()),
            (Json{{"live", true},
                  {"down", false},
                  {"router", true},
                  {"focused", "router"},
                  {"connected", Json::array({"router"})},
                  {"talk", nullptr}}));
  EXPECT_EQ(value("gemini_active", Json::object()), folder);
  // A second start opens nothing new.
  EXPECT_EQ(value("gemini_start", {{"folder", folder}}), nullptr);
  EXPECT_EQ(value("voice_status", Json::object())["connected"], Json::array({"router"}));

  EXPECT_EQ(value("gemini_stop", Json::object()), nullptr);
  EXPECT_EQ(next_event("lumo://voice-turn")["payload"], nullptr);
  const Json stopped = value("voice_status", Json::object());
  EXPECT_EQ(stopped["live"], false);
  EXPECT_EQ(stopped["connected"], Json::array());
  EXPECT_EQ(value("gemini_active", Json::object()), nullptr);
}

}  // namespace
}  // namespace lumo::app
