// The windows' events as the application handles them, on the headless shell: which windows a
// close leaves open, what the hub's and the quit window's going away start, and the settings
// route into the hub.
#include "app/WindowEvents.h"

#include "AppHandleStandIns.h"
#include "Eventually.h"
#include "HeadlessShellHome.h"
#include "NotchStandIn.h"
#include "app/AuxWindows.h"
#include "app/Restart.h"
#include "app/WindowThread.h"
#include "commands/HubHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

namespace lumo::app {
namespace {

class WindowEventsTest : public ::testing::Test, protected testing::HeadlessShellHome, public WindowEventServices {
 protected:
  bool ask_close_requested() override { return !ask_card; }
  bool review_close_requested() override {
    reviews_cancelled += waiting_review ? 1 : 0;
    waiting_review = false;
    return true;
  }
  void record_hub_frame() override { ++hub_frames; }
  void remove_empty_chats_forced() override { ++forced_sweeps; }
  void cancel_installer_handoff() override { ++installer_cancels; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_shell());
    app.emplace(App{*shell, runtime, window_thread, log, clock, restart, hub, notch.windows, notch.moves_on(*shell),
                    handle.last_state, handle.reveal});
    install_window_events(*app, *this);
  }
  void TearDown() override {
    remove_window_events(*app);
    runtime.shutdown();
    notch.workers.stop();
    window_thread.close();
  }

  void open(const char* label) {
    shell::WindowSpec spec;
    spec.label = spec.attributes.label = label;
    spec.title = label;
    ASSERT_TRUE(shell->create_window(spec)) << label;
  }

  NoWindowThreadOwner window_thread_owner;
  WindowThread window_thread{window_thread_owner, log};
  RestartRequest restart;
  commands::HubHandOver hub;
  testing::NotchStandIn notch{clock, log, data};
  testing::AppHandleStandIns handle{clock, log, data};
  std::optional<App> app;
  bool ask_card = false;
  bool waiting_review = false;
  int reviews_cancelled = 0;
  std::atomic<int> hub_frames = 0;
  std::atomic<int> forced_sweeps = 0;
  std::atomic<int> installer_cancels = 0;
  std::atomic<int> opened_settings = 0;
};

TEST_F(WindowEventsTest, ACloseLeavesOpenWhatTheUserMayNotCloseYet) {
  for (const char* label : {"main", "onboarding", "ask", "review", "board", "bubble"}) open(label);
  // The notch bar never closes; onboarding only once it is done (read at each close).
  ASSERT_TRUE(shell->close_window("main"));
  ASSERT_TRUE(shell->close_window("onboarding"));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_TRUE(shell->has_window("onboarding"));
  ASSERT_TRUE(data.write_config_value("onboarded", true));
  ASSERT_TRUE(shell->close_window("onboarding"));
  EXPECT_FALSE(shell->has_window("onboarding"));

  // A question on show keeps its window (minimised instead); without one it closes.
  ask_card = true;
  ASSERT_TRUE(shell->close_window("ask"));
  EXPECT_TRUE(shell->has_window("ask"));
  ask_card = false;
  ASSERT_TRUE(shell->close_window("ask"));
  EXPECT_FALSE(shell->has_window("ask"));

  // A waiting review request is cancelled as the window closes.
  waiting_review = true;
  ASSERT_TRUE(shell->close_window("review"));
  EXPECT_FALSE(shell->has_window("review"));
  EXPECT_EQ(reviews_cancelled, 1);

  // The others close when asked.
  ASSERT_TRUE(shell->close_window("board"));
  ASSERT_TRUE(shell->close_window("bubble"));
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowEventsTest, TheHubGoingAwayForcesTheSweepAndTheQuitWindowCancelsTheInstaller) {
  open("main");
  open("hub");
  open("quit");
  open("board");
  ASSERT_TRUE(shell->close_window("board"));
  EXPECT_EQ(forced_sweeps.load(), 0) << "only the hub's going away sweeps";
  ASSERT_TRUE(shell->close_window("hub"));
  EXPECT_TRUE(testing::eventually([&] { return forced_sweeps.load() == 1; }));
  // Closed without a quit ("Keep working"): the installer waiting for the quit is terminated.
  ASSERT_TRUE(shell->close_window("quit"));
  EXPECT_EQ(installer_cancels.load(), 1);
}

TEST_F(WindowEventsTest, TheSettingsRouteOpensTheHubOnItsPage) {
  ASSERT_TRUE(data.write_config_value("onboarded", true));
  const std::uint64_t told = shell->listen("lumo://open-settings", [&](const shell::Event&) { ++opened_settings; });
  // The hub is closed: made and revealed, "voice" queued, and told.
  ASSERT_TRUE(show_aux_window(*app, "settings", true));
  EXPECT_TRUE(shell->has_window("hub"));
  EXPECT_TRUE(shell->window_visible("hub"));
  EXPECT_EQ(hub.take_settings_page(), std::optional<std::string>("voice"));
  EXPECT_EQ(opened_settings.load(), 1);
  // "settings:" queues an empty page; a later page replaces one not yet taken.
  ASSERT_TRUE(show_aux_window(*app, "settings:", true));
  EXPECT_EQ(hub.take_settings_page(), std::optional<std::string>(""));
  ASSERT_TRUE(show_aux_window(*app, "settings:general", true));
  ASSERT_TRUE(show_aux_window(*app, "settings:account", true));
  EXPECT_EQ(hub.take_settings_page(), std::optional<std::string>("account"));
  EXPECT_EQ(opened_settings.load(), 4);
  EXPECT_EQ(show_aux_window(*app, "sessions", true).error().message(), "unknown window kind: sessions");
  shell->unlisten(told);
}

}  // namespace
}  // namespace lumo::app
