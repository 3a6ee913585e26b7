// The waiting chats of the running application (`lumo --headless`), as the hub asks for them
// (`attention_list`): read once at the start, then kept as things change while it runs: a card the
// real helper's `lumo_ask` raises and its answer, a chat deleted, a project forgotten. A chat
// whose transcript turns blocked behind the app's back is not found until the next start: a call
// never reads the project's chats again. The next start finds what the records and transcripts
// say.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class AttentionIndexAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(tools);
    // The helper finds its tool by its own file's name.
    fs::copy_file(LUMO_HELPER_PROGRAM, tools / "lumo_ask");
    for (const char* sid : {"blocked", "idle", "asking", "gone"}) {
      records::Session chat;
      chat.id = sid;
      chat.folder = project.string();
      chat.harness = "claude";
      chat.title = sid;
      chat.created = 1;
      chat.updated = 1;
      store::save_session(data, project.string(), chat);
      const std::string_view last = sid == std::string_view("blocked") || sid == std::string_view("gone")
                                        ? "login_needed"
                                        : "agent";
      ASSERT_TRUE(store::append_transcript_entry(data, project.string(), sid, Json{{"kind", last}}));
    }
    nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    recent.push_back({{"folder", project.string()}, {"name", "shop"}, {"last_used", 1}});
    ASSERT_TRUE(data.write_config_value("onboarded", true));
    ASSERT_TRUE(data.write_config_value("recent_projects", recent));
    start(env());
  }
  void TearDown() override {
    if (!app) return;
    stop();
    // What the program said, read to its end by the stop.
    if (HasFailure()) std::cerr << "[lumo's error output]\n" << app->err() << "\n";
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="};
  }

  // The waiting chats of the project, sorted; the reply's text on a failed call.
  std::vector<std::string> waiting() {
    const Json reply = invoke("attention_list", {{"folders", {project.string()}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    std::vector<std::string> ids;
    if (reply["value"].is_array())
      for (const Json& id : reply["value"]) ids.push_back(id.get<std::string>());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Asks until the list is `expected` (a change the store tells of comes after its debounce).
  void expect_waiting(const std::vector<std::string>& expected, const std::string& after) {
    std::vector<std::string> seen;
    for (int i = 0; i < 600 && (seen = waiting()) != expected; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen, expected) << "after " << after;
  }

  testing::TempDir home;
  base::Logger& log = base::Logger::standard();
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  fs::path project = home.path() / "shop";
  fs::path tools = home.path() / "tools";
};

TEST_F(AttentionIndexAppTest, TheIndexIsKeptAsChatsChangeAndRebuiltAtTheStart) {
  // The start read the blocked chats.
  EXPECT_EQ(waiting(), (std::vector<std::string>{"blocked", "gone"}));

  // Behind the app's back a chat's transcript turns blocked: nothing reads it again.
  ASSERT_TRUE(store::append_transcript_entry(data, project.string(), "idle", Json{{"kind", "update_needed"}}));

  // A question from the agent of chat "asking", through the real helper.
  const fs::path data_dir = *data.project_data_dir(project.string());
  testing::Child ask({{(tools / "lumo_ask").string(),
                       Json{{"questions", Json::array({Json{{"question", "Deploy now?"},
                                                            {"options", Json::array({Json{{"label", "Yes"}}})}}})}}
                           .dump()},
                      {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_DIR=" + data_dir.string(),
                       "LUMO_SESSION_DIR=" + (data_dir / "sessions" / "asking").string()}});
  ASSERT_TRUE(ask.started());
  expect_waiting({"asking", "blocked", "gone"}, "the card was raised");

  // The user answers it.
  Json card;
  for (int i = 0; i < 600 && !card.contains("ask_id"); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    card = invoke("ask_get", Json::object())["value"];
  }
  ASSERT_TRUE(card.contains("ask_id")) << card.dump();
  const Json answered = invoke(
      "ask_submit",
      {{"answers", {{"ask_id", card["ask_id"]}, {"answers", Json::array({Json{{"selected", Json::array({"Yes"})}}})}}}});
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_EQ(testing::Child::exit_code(ask.wait(90s)), 0) << ask.err();
  expect_waiting({"blocked", "gone"}, "the card was answered");

  // A deleted chat waits no more.
  const Json deleted = invoke("session_delete", {{"folder", project.string()}, {"sid", "gone"}});
  ASSERT_EQ(deleted["ok"], true) << deleted.dump();
  expect_waiting({"blocked"}, "the chat was deleted");

  // The next start reads the project again: what the transcripts say.
  stop();
  start(env());
  EXPECT_EQ(waiting(), (std::vector<std::string>{"blocked", "idle"}));

  // A forgotten project's chats wait no more (the windows are told); asked for again, it is read
  // afresh.
  events.clear();
  const Json forgotten = invoke("projects_forget", {{"folder", project.string()}});
  ASSERT_EQ(forgotten["ok"], true) << forgotten.dump();
  std::vector<std::string> let_go;
  while (let_go.size() < 2) {
    const Json told = next_event("lumo://attention");
    ASSERT_FALSE(told.is_null()) << "the windows were told of " << let_go.size() << " chats let go; waiting now: "
                                 << Json(waiting()).dump();
    if (told["payload"]["need"] == false) let_go.push_back(told["payload"]["sid"]);
  }
  std::sort(let_go.begin(), let_go.end());
  EXPECT_EQ(let_go, (std::vector<std::string>{"blocked", "idle"}));
  EXPECT_EQ(waiting(), (std::vector<std::string>{"blocked", "idle"}));
}

}  // namespace
}  // namespace lumo::app
