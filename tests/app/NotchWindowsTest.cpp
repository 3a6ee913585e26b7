// The notch's windows without a desktop: the headless shell has no native windows, so the bar
// and the floating windows exist as pages only, the pointer hook never starts and nothing the
// pages ask of the notch breaks; in the wiring's parts and in the running headless program.
#include "app/NotchWindows.h"

#include "AppHandleStandIns.h"
#include "HeadlessPage.h"
#include "HeadlessShellHome.h"
#include "NotchStandIn.h"
#include "TempDir.h"
#include "app/AuxWindows.h"
#include "app/Restart.h"
#include "app/WindowThread.h"
#include "commands/HubHandOver.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumo::app {
namespace {

class NotchWindowsTest : public ::testing::Test, protected testing::HeadlessShellHome {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_shell());
    app.emplace(App{*shell, runtime, window_thread, log, clock, restart, hub, notch.windows, notch.moves_on(*shell),
                    handle.last_state, handle.reveal});
  }
  void TearDown() override {
    notch.workers.stop();
    window_thread.close();
  }

  bool visible(std::string_view label) { return shell->window_visible(label); }

  // Not the event loop: each opening waits for its result on the window thread.
  NoWindowThreadOwner window_thread_owner;
  WindowThread window_thread{window_thread_owner, log};
  RestartRequest restart;
  commands::HubHandOver hub;
  testing::NotchStandIn notch{clock, log, data};
  testing::AppHandleStandIns handle{clock, log, data};
  std::optional<App> app;
};

TEST_F(NotchWindowsTest, TheHeadlessBarIsAPageOnlyAndStartsNoHook) {
  create_notch_window(*app);
  setup_main_window_style(*app);
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(notch.shared.notch_window.load()) << "no native window to record";
  EXPECT_FALSE(notch.shared.started.load()) << "the notch's workers start with a styled bar only";
  // A second start of the set-up finds the bar made already.
  create_notch_window(*app);
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(NotchWindowsTest, AFloatingWindowOpensHiddenOrShownInTurnWithoutTheHook) {
  ASSERT_TRUE(show_aux_window(*app, "board", true));
  EXPECT_TRUE(shell->has_window("board"));
  EXPECT_TRUE(visible("board"));
  EXPECT_TRUE(notch.shared.float_windows.snapshot().empty()) << "nothing the hook could catch";
  EXPECT_FALSE(notch.shared.started.load());
  // The board toggles: shown, it hides; hidden, it shows again.
  ASSERT_TRUE(show_aux_window(*app, "board", true));
  EXPECT_FALSE(visible("board"));
  ASSERT_TRUE(show_aux_window(*app, "board", true));
  EXPECT_TRUE(visible("board"));

  // The progress panel with the focus on hover opens the same way.
  ASSERT_TRUE(data.write_config_value("tasks_hover_focus", true));
  ASSERT_TRUE(show_aux_window(*app, "progress", true));
  EXPECT_TRUE(visible("progress"));
  EXPECT_FALSE(notch.shared.started.load());
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(NotchWindowsTest, AnOpenOnboardingComesFirstUntilItHandsOverOrIsFinished) {
  shell::WindowSpec onboarding;
  onboarding.label = onboarding.attributes.label = "onboarding";
  onboarding.title = "Welcome to Lumo";
  onboarding.attributes.visible = false;
  ASSERT_TRUE(shell->create_window(onboarding));
  // Onboarding is not finished: every window asked for gives way to it, and it comes forward.
  for (const char* kind : {"board", "progress", "hub", "settings"}) {
    EXPECT_TRUE(show_aux_window(*app, kind, true)) << kind;
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"onboarding"}) << kind;
  }
  EXPECT_TRUE(visible("onboarding"));
  EXPECT_FALSE(hub.take_settings_page()) << "the settings were not asked for";

  // Handed over to its practice project: the windows open.
  hub.set_onboarding_paused(true);
  ASSERT_TRUE(show_aux_window(*app, "board", true));
  EXPECT_TRUE(visible("board"));
  // Finished: they open too, without the hand-over.
  hub.set_onboarding_paused(false);
  ASSERT_TRUE(data.write_config_value("onboarded", true));
  ASSERT_TRUE(show_aux_window(*app, "hub", true));
  EXPECT_TRUE(shell->has_window("hub"));
}

TEST(NotchHeadlessAppTest, ThePagesNotchCommandsAnswerWithoutADesktop) {
  testing::TempDir home;
  testing::HeadlessPage page;
  ASSERT_NO_FATAL_FAILURE(
      page.start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="}));
  // No notch window: the pointer counts as over the bar, so the bar never hides under it.
  EXPECT_EQ(page.invoke("notch_pointer_inside", nlohmann::json::object())["value"], true);
  auto opened = page.invoke("open_aux_window", {{"kind", "board"}});
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  // The page labelled main has no native window to drag.
  auto move = page.invoke("float_move_start", {{"id", 1}});
  EXPECT_EQ(move["value"], false) << move.dump();
  auto size = page.invoke("float_size_start", {{"id", 1}, {"dx", 1}, {"dy", 0}, {"minW", 240}, {"minH", 90}});
  EXPECT_EQ(size["value"], false) << size.dump();
  page.stop();
  EXPECT_EQ(page.app->err().find("[notch]"), std::string::npos) << page.app->err();
}

}  // namespace
}  // namespace lumo::app
