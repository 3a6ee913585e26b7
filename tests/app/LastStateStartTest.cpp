// The state the user left, brought back by the built program: a chat a quit cut off comes back
// idle with its note, the restore reopens the saved chat, and a quit with the hub open keeps it
// recorded as open for the start after.
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "HubApp.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using RestoreFrame = nlohmann::json;

std::optional<testing::HubApp> start_restoring_app(const std::filesystem::path& home) {
  return testing::HubApp::start(testing::hub_app_env(home));
}

TEST(LastStateStartTest, TheChatLeftOpenComesBackAndAQuitKeepsTheHubOpen) {
  testing::TempDir dir;
  const std::filesystem::path home = dir / "home";
  const std::filesystem::path project = dir / "shop";
  std::filesystem::create_directories(project);
  const std::string folder = project.string();
  testing::CaptureLogger log;
  testing::FakeClock clock;
  platform::DataFolder data{home, clock, log};
  // The chat the user had open, cut off by the last quit while its agent worked.
  records::Session chat = store::create_session(data, folder, "gemini");
  store::append_transcript_entry(data, folder, chat.id, nlohmann::ordered_json{{"kind", "user"}, {"text", "Build it"}});
  chat = *store::load_session(data, folder, chat.id);
  chat.status = "running";
  store::save_session(data, folder, chat);
  std::filesystem::create_directories(home / ".lumo");
  testing::write_text(home / ".lumo" / "config.json",
                    RestoreFrame{{"onboarded", true},
                                 {"recent_projects", {{{"folder", folder}, {"name", "shop"}}}},
                                 {"last_state",
                                  {{"folder", folder},
                                   {"sid", chat.id},
                                   {"hub_open", true},
                                   {"voice_on", false},
                                   {"muted", false},
                                   {"silent", false}}}}
                        .dump());

  auto app = start_restoring_app(home);
  ASSERT_TRUE(app);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (store::load_session(data, folder, chat.id)->status != "idle" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(store::load_session(data, folder, chat.id)->status, "idle");
  const RestoreFrame restored = app->invoke("last_state_restore");
  EXPECT_EQ(restored["value"], (RestoreFrame{{"folder", folder},
                                             {"sid", chat.id},
                                             {"hub", true},
                                             {"voice", false},
                                             {"muted", false},
                                             {"silent", false}}))
      << restored.dump();
  const std::vector<nlohmann::ordered_json> entries = store::read_transcript(data, folder, chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "interrupted");
  EXPECT_EQ(entries.back()["text"], "Lumo was closed while Antigravity was working.");
  app->stop();
  EXPECT_THAT(app->child->err(), ::testing::HasSubstr("[lumo] reopened: "));

  // The quit closed the hub, but the record still says it was open, and the chat stays the one.
  const RestoreFrame config = RestoreFrame::parse(testing::read_text(home / ".lumo" / "config.json"));
  EXPECT_EQ(config["last_state"]["hub_open"], true) << config.dump();
  EXPECT_EQ(config["last_state"]["sid"], chat.id) << config.dump();
  auto again = start_restoring_app(home);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->invoke("last_state_restore")["value"]["sid"], chat.id);
  again->stop();
  // One note for the one cut-off turn.
  std::size_t notes = 0;
  for (const auto& entry : store::read_transcript(data, folder, chat.id)) notes += entry["kind"] == "interrupted";
  EXPECT_EQ(notes, 1u);
}

// The restore turns the spoken replies off as the command does (the flag, its event), and a mute
// made after it is kept for the next start.
TEST(LastStateStartTest, TheRestoreSilencesAsTheCommandAndAMuteIsKept) {
  testing::TempDir dir;
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home / ".lumo");
  testing::write_text(home / ".lumo" / "config.json",
                      RestoreFrame{{"onboarded", true},
                                   {"last_state",
                                    {{"folder", nullptr},
                                     {"sid", nullptr},
                                     {"hub_open", false},
                                     {"voice_on", false},
                                     {"muted", false},
                                     {"silent", true}}}}
                          .dump());
  auto app = start_restoring_app(home);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->invoke("last_state_restore")["value"]["silent"], true);
  EXPECT_EQ(app->invoke("gemini_silent")["value"], true);
  const RestoreFrame* silent_changed = app->event("lumo://silent-changed");
  ASSERT_NE(silent_changed, nullptr);
  EXPECT_EQ((*silent_changed)["payload"], true);

  EXPECT_EQ(app->invoke("mic_set_muted", {{"muted", true}})["ok"], true);
  const RestoreFrame config = RestoreFrame::parse(testing::read_text(home / ".lumo" / "config.json"));
  EXPECT_EQ(config["last_state"]["muted"], true) << config.dump();
  EXPECT_EQ(config["last_state"]["silent"], true) << config.dump();
  app->stop();
}

}  // namespace
}  // namespace lumo::app
