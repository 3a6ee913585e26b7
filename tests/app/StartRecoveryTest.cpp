// What the started application puts right in the recent projects' chats and chains after a quit
// or a crash: the spoken lines of a turn that never ended go into the chat's transcript, and a
// chain step left running with no turn waits for the user.
#include "CaptureLogger.h"
#include "Child.h"
#include "HubApp.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Chains.h"
#include "store/ChatStore.h"
#include "store/SaidPending.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace lumo::app {
namespace {

using testing::Child;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using StartJson = nlohmann::ordered_json;

// A home whose one recent project is "proj", before the app starts.
class StartRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    ASSERT_TRUE(data.write_config_value(
        "recent_projects", StartJson::array({StartJson{{"folder", project.string()}, {"name", "proj"}}})));
  }

  testing::TempDir home;
  testing::CaptureLogger log;
  const platform::DataFolder data{home.path(), base::Clock::system(), log};
  const fs::path project = home.path() / "proj";
};

TEST_F(StartRecoveryTest, SpokenLinesOfATurnThatNeverEndedAreSavedAtStart) {
  const records::Session chat = store::create_session(data, project.string(), "claude");
  store::append_said_pending(data, project.string(), chat.id,
                             StartJson{{"kind", "user"},
                                       {"text", "and the footer too"},
                                       {"said", true},
                                       {"spoke_at", 5},
                                       {"said_id", "said-1"}});

  Child app({{LUMO_PROGRAM, "--headless"},
             {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="}});
  ASSERT_TRUE(app.started()) << std::strerror(app.spawn_error());
  ASSERT_TRUE(app.first_line(90s)) << "no address; stderr:\n" << app.err();
  // The start's pass over the chats runs beside the windows, after the address is printed.
  const std::string saved = "[lumo] 1 spoken line(s) from turns that never ended saved in " + project.string();
  EXPECT_TRUE(app.wait_for_err(saved, 90s)) << app.err();
  ::kill(app.pid(), SIGTERM);
  ASSERT_TRUE(app.wait(90s));

  const auto entries = store::read_transcript(data, project.string(), chat.id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "and the footer too");
  EXPECT_EQ(entries[0]["said"], true);
}

// Two chains whose last step the last Lumo left "running": one whose agent had handed over before
// Lumo was killed mid-turn (its chat still says running), one whose turn never began (its new
// chat never took a request). After the start the first step waits for the user with a line in
// its chat, and "continue" ends the chain instead of answering that the step is still working;
// the second goes back to the hand-over before it, which waits to be made again.
TEST_F(StartRecoveryTest, ChainStepsLeftRunningWaitForTheUserAfterTheStart) {
  const auto used_chat = [&](std::string agent, std::string status) {
    const std::string sid = store::create_session(data, project.string(), agent).id;
    store::update_session(data, project.string(), sid, [&](records::Session& chat) {
      chat.status = status;
      chat.msg_count = 1;
      return store::Save::Yes;
    });
    return sid;
  };
  const std::string built = used_chat("codex", "idle");
  const std::string killed = used_chat("claude", "running");
  const std::string unstarted = store::create_session(data, project.string(), "claude").id;
  const auto chain = [&](std::string id, const std::string& sid) {
    records::Chain made{
        .id = std::move(id),
        .folder = project.string(),
        .job = "cache the lookups",
        .steps = {{.agent = "codex", .part = "build it", .sid = built, .status = "done", .note = "built"},
                  {.agent = "claude", .part = "review it", .sid = sid, .status = "running", .started = 5}},
        .current = 1,
        .status = "running",
        .created = 1,
        .updated = 5};
    return made;
  };
  records::Chain handed = chain("ch-0000kill", killed);
  handed.pending = std::make_pair(std::string("done"), std::string("reviewed, all good"));
  testing::write_text(home.path() / ".lumo" / "chains.json",
                      *records::write_chains_json({handed, chain("ch-00000new", unstarted)}));
  const StartJson began{
      {"kind", "chain"}, {"text", "Step 2 of 2"}, {"chain", "ch-0000kill"}, {"ev", "step"}, {"n", 1}};
  ASSERT_TRUE(store::append_transcript_entry(data, project.string(), killed, began));

  auto app = testing::HubApp::start(testing::hub_app_env(home.path()));
  ASSERT_TRUE(app);
  EXPECT_TRUE(
      app->child->wait_for_err("[lumo] 2 chain step(s) left running by the last quit wait for the user", 90s))
      << app->child->err();
  const StartJson listed = app->invoke("chain_list");
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 2u) << listed.dump();
  const StartJson& waits = listed["value"][0];
  EXPECT_EQ(waits["status"], "running");
  EXPECT_EQ(waits["current"], 1);
  EXPECT_EQ(waits["steps"][1]["status"], "waiting");
  EXPECT_EQ(waits["steps"][1]["note"], "reviewed, all good");
  const StartJson& back = listed["value"][1];
  EXPECT_EQ(back["status"], "running");
  EXPECT_EQ(back["current"], 0);
  EXPECT_EQ(back["steps"][0]["status"], "waiting");
  EXPECT_EQ(back["steps"][0]["note"], "built");
  EXPECT_EQ(back["steps"][1]["status"], "");
  EXPECT_FALSE(back["steps"][1].contains("sid") && !back["steps"][1]["sid"].is_null()) << back.dump();

  const auto lines = [&](const std::string& sid) {
    std::vector<std::string> seen;
    for (const auto& entry : store::read_transcript(data, project.string(), sid))
      seen.push_back(entry.value("kind", "") + " " + entry.value("ev", "") + " " + entry.value("text", ""));
    return seen;
  };
  EXPECT_EQ(lines(killed),
            (std::vector<std::string>{
                "chain step Step 2 of 2",
                "interrupted  Lumo was closed while Claude Code was working.",
                "chain waiting Step 2 is waiting for you — Lumo was closed before it handed over.",
            }));
  EXPECT_EQ(lines(built),
            (std::vector<std::string>{
                "chain waiting Lumo was closed before step 2 began — hand over again to start it.",
            }));
  EXPECT_TRUE(lines(unstarted).empty());
  const StartJson moved = app->invoke("chain_control", {{"id", "ch-0000kill"}, {"action", "continue"}});
  EXPECT_EQ(moved.value("value", StartJson()), "That was the last step — the chain is done.") << moved.dump();
  const StartJson again = app->invoke("chain_control", {{"id", "ch-00000new"}, {"action", "continue"}});
  EXPECT_EQ(again.value("value", StartJson()), "Moved on: step 2 — Claude Code — review it — in a new chat.")
      << again.dump();
  app->stop();
}

}  // namespace
}  // namespace lumo::app
