// The state the user left, brought back by the built program: a chat a quit cut off comes back
// idle with its note, the restore reopens the saved chat, and a quit with the hub open keeps it
// recorded as open for the start after.
#include "AppAddress.h"
#include "BridgeClient.h"
#include "CaptureLogger.h"
#include "Child.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "WindowForCommand.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using RestoreFrame = nlohmann::json;

// A running `lumo --headless` with the hub's page connected.
struct RestoringApp {
  std::unique_ptr<testing::Child> child;
  std::unique_ptr<testing::BridgeSocket> page;
  int next_id = 1;

  // The events that came before the replies, in order.
  std::vector<RestoreFrame> events;

  // A command the hub's page may not call goes from the page of a window that may; the events of
  // every page are kept (one copy of an event to all windows per page).
  RestoreFrame invoke(const std::string& cmd, const RestoreFrame& args = RestoreFrame::object()) {
    const int id = next_id++;
    const std::string label = testing::window_for_command(cmd, "hub");
    std::unique_ptr<testing::BridgeSocket>& from = label == "hub" ? page : other_pages[label];
    if (!from) from = testing::BridgeSocket::open(port, "/bridge?token=" + token + "&label=" + label);
    from->send(RestoreFrame{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    while (auto frame = from->receive()) {
      RestoreFrame message = RestoreFrame::parse(*frame, nullptr, false);
      if (message.value("type", "") == "reply" && message.value("id", 0) == id) return message;
      if (message.value("type", "") == "event") events.push_back(message);
    }
    return RestoreFrame::object();
  }
  std::uint16_t port = 0;
  std::string token;
  std::map<std::string, std::unique_ptr<testing::BridgeSocket>> other_pages;
};

std::optional<RestoringApp> start_restoring_app(const std::filesystem::path& home) {
  RestoringApp app;
  app.child = std::make_unique<testing::Child>(testing::Child::Options{
      {LUMO_PROGRAM, "--headless"},
      {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"},
      true});
  if (!app.child->started()) return std::nullopt;
  auto line = app.child->first_line(120s);
  const std::optional<testing::AppAddress> address = line ? testing::app_address(*line) : std::nullopt;
  if (!address) {
    ADD_FAILURE() << "no address; stderr:\n" << app.child->err();
    return std::nullopt;
  }
  app.port = address->port;
  app.token = address->token;
  app.page = testing::BridgeSocket::open(app.port, "/bridge?token=" + app.token + "&label=hub");
  if (!app.page->is_open()) return std::nullopt;
  app.page->set_timeout(120s);
  return app;
}

void quit_restoring_app(RestoringApp& app) {
  app.other_pages.clear();
  app.page.reset();
  ::kill(app.child->pid(), SIGTERM);
  auto status = app.child->wait(120s);
  EXPECT_TRUE(status) << "did not end on SIGTERM";
  EXPECT_EQ(testing::Child::exit_code(status), 0) << app.child->err();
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
  quit_restoring_app(*app);
  EXPECT_THAT(app->child->err(), ::testing::HasSubstr("[lumo] reopened: "));

  // The quit closed the hub, but the record still says it was open, and the chat stays the one.
  const RestoreFrame config = RestoreFrame::parse(testing::read_text(home / ".lumo" / "config.json"));
  EXPECT_EQ(config["last_state"]["hub_open"], true) << config.dump();
  EXPECT_EQ(config["last_state"]["sid"], chat.id) << config.dump();
  auto again = start_restoring_app(home);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->invoke("last_state_restore")["value"]["sid"], chat.id);
  quit_restoring_app(*again);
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
  const auto silent_changed =
      std::find_if(app->events.begin(), app->events.end(),
                   [](const RestoreFrame& event) { return event["event"] == "lumo://silent-changed"; });
  ASSERT_NE(silent_changed, app->events.end());
  EXPECT_EQ((*silent_changed)["payload"], true);

  EXPECT_EQ(app->invoke("mic_set_muted", {{"muted", true}})["ok"], true);
  const RestoreFrame config = RestoreFrame::parse(testing::read_text(home / ".lumo" / "config.json"));
  EXPECT_EQ(config["last_state"]["muted"], true) << config.dump();
  EXPECT_EQ(config["last_state"]["silent"], true) << config.dump();
  quit_restoring_app(*app);
}

}  // namespace
}  // namespace lumo::app
