// Calling up the hub through the page's "open_aux_window" sweeps away the chats that never got a
// request, as the app's sweep does for a visit: the active chat and one opened less than a day ago
// stay. The command reaches the real window operations, whose sweep runs on a worker.
#include "../commands/CommandFixture.h"
#include "AppHandleStandIns.h"
#include "Eventually.h"
#include "NotchStandIn.h"
#include "app/AuxWindows.h"
#include "app/Restart.h"
#include "app/WindowThread.h"
#include "commands/EmptyChatRuns.h"
#include "commands/HubHandOver.h"
#include "commands/HubOpenCommands.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;

class HubEmptyChatsTest : public lumo::testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    std::filesystem::create_directories(project);
    ASSERT_TRUE(data.write_config_value(
        "recent_projects", nlohmann::ordered_json::array({{{"folder", folder}, {"name", "shop"}}})));
    ASSERT_TRUE(data.write_config_value("onboarded", true));
    app.emplace(App{*shell, runtime, window_thread, log, clock, restart, hub, notch.windows, notch.moves_on(*shell),
                    handle.last_state, handle.reveal});
    app->notices = visit_sweep;
    windows.emplace(*app);
    stand_ins.windows = &*windows;
    stand_ins.active_chat = &active;
    commands::add_hub_open_commands(*registry);
  }
  void TearDown() override {
    // The sweep a test started ends before the chats' folders go.
    runtime.shutdown();
    notch.workers.stop();
    window_thread.close();
    CommandFixture::TearDown();
  }

  bool exists(const std::string& sid) const { return store::load_session(data, folder, sid).has_value(); }

  lumo::testing::TempDir projects;
  std::filesystem::path project = projects.path() / "shop";
  std::string folder = project.string();
  NoWindowThreadOwner window_thread_owner;
  WindowThread window_thread{window_thread_owner, log};
  RestartRequest restart;
  commands::HubHandOver hub;
  lumo::testing::NotchStandIn notch{clock, log, data};
  lumo::testing::AppHandleStandIns handle{clock, log, data};
  turn::PlainActiveChat active;
  commands::EmptyChatRuns sweep;
  // The hub's calling up sweeps as a visit does.
  struct VisitSweep final : AppNotices {
    HubEmptyChatsTest& test;
    explicit VisitSweep(HubEmptyChatsTest& t) : test(t) {}
    void board_shown(bool) override {}
    void remove_empty_chats() override {
      (void)test.sweep.remove_empty_chats(*test.context, records::EmptyChatTrigger::Visit);
    }
    void hub_opened(std::int64_t) override {}
  } visit_sweep{*this};
  std::optional<App> app;
  std::optional<AppAuxWindows> windows;
};

TEST_F(HubEmptyChatsTest, OpeningTheHubRemovesTheEmptyChatsButTheActiveAndTheFreshOnes) {
  const std::string empty = store::create_session(data, folder, "claude").id;
  const std::string on_screen = store::create_session(data, folder, "claude").id;
  const std::string used = store::create_session(data, folder, "claude").id;
  store::append_transcript_entry(data, folder, used, nlohmann::ordered_json{{"kind", "user"}, {"text", "hello"}});
  active.activate_chat(folder, on_screen);
  clock.advance(25h);
  const std::string fresh = store::create_session(data, folder, "claude").id;

  const lumo::testing::Reply opened = call("open_aux_window", R"({"kind":"hub"})");
  ASSERT_TRUE(opened.ok) << opened.body;
  EXPECT_TRUE(shell->has_window("hub"));
  ASSERT_TRUE(lumo::testing::eventually([&] { return !exists(empty); }, 30s));
  runtime.shutdown();
  EXPECT_TRUE(exists(on_screen));
  EXPECT_TRUE(exists(used));
  EXPECT_TRUE(exists(fresh));
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[lumo] removed an empty chat " + empty + " (shop, Visit)"), lines.end());
}

}  // namespace
}  // namespace lumo::app
