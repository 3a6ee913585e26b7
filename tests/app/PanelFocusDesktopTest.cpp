// The progress panel through the whole program on a real X11 desktop (Xvfb with openbox and a
// tint2 panel): with "tasks_hover_focus" on it takes the keyboard while the pointer is over it and
// gives it back when the pointer leaves, and a change of the setting closes the open panel.
// Windows are found and driven from outside with xdotool, wmctrl and xwininfo. Skipped where no X
// server can start.
#include "HeadlessPage.h"
#include "Eventually.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace lumo::app {
namespace {

using Json = nlohmann::json;
using records::R;
using testing::XDesktop;
using testing::XDesktopOptions;

class PanelFocusDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{1280, 800, true, testing::PanelSpec{}});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
  }
  void TearDown() override { stop(); }

  void start_app(const Json& settings) {
    std::filesystem::create_directories(home / ".lumo");
    std::ofstream(home / ".lumo" / "config.json") << settings.dump();
    // GTK's and WebKit's own allocations at exit are not this program's to answer for. Started as
    // at login: no hub comes up to take the keyboard while the test moves it.
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=" + desk->display(),
           "ASAN_OPTIONS=detect_leaks=0"},
          /*headless=*/false, {"--login"});
  }

  std::uint64_t active_window() {
    auto active = desk->xdotool({"getactivewindow"});
    return active.ok() ? std::stoull(active.out) : 0;
  }

  // The program's standard error, read until it holds `line`.
  bool logged(const std::string& line) { return app->wait_for_err(line, lumo::testing::kEventuallyLimit); }

  bool mouse_to(int x, int y) {
    return desk->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}).ok();
  }

  std::unique_ptr<XDesktop> desk;
  testing::TempDir home;
};

TEST_F(PanelFocusDesktopTest, TheHoveredPanelTakesTheKeyboardAndGivesItBack) {
  start_app(Json{{"tasks_hover_focus", true}, {"onboarded", true}});
  // The user types in an editor away from where the panel opens.
  auto editor = desk->open_window(testing::TestWindow{{20, 20, 300, 200}, "editor", "LumoEditor"});
  ASSERT_TRUE(editor.has_value()) << editor.error().message();
  ASSERT_TRUE(mouse_to(100, 100));
  ASSERT_TRUE(desk->xdotool({"windowactivate", "--sync", std::to_string(*editor)}).ok());

  ASSERT_EQ(invoke("open_aux_window", {{"kind", "progress"}})["ok"], true);
  const std::uint64_t panel = desk->window_titled("Lumo \u2014 Tasks");
  ASSERT_NE(panel, 0u) << desk->wmctrl({"-l", "-G"}).out << app->err();
  R place;
  ASSERT_TRUE(desk->wait_until([&] {
    place = desk->client_area(panel);
    return place.w == 300 && place.x > 320;
  })) << place.x << "," << place.y << " " << place.w << "x" << place.h;
  EXPECT_EQ(active_window(), *editor) << "shown without the keyboard";

  // The pointer enters the panel: it takes the keyboard.
  ASSERT_TRUE(mouse_to(place.x + place.w / 2, place.y + place.h / 2));
  EXPECT_TRUE(desk->wait_until([&] { return active_window() == panel; })) << app->err();
  EXPECT_TRUE(logged("[tasks] pointer entered \u2014 panel took the keyboard")) << app->err();
  // It leaves: the editor has the keyboard again.
  ASSERT_TRUE(mouse_to(100, 100));
  EXPECT_TRUE(logged("[tasks] pointer left \u2014 keyboard given back: true")) << app->err();
  EXPECT_TRUE(desk->wait_until([&] { return active_window() == *editor; }))
      << active_window() << " " << desk->wmctrl({"-l"}).out;

  // The setting changed: the open panel is closed, to be made again with the new setting.
  ASSERT_EQ(invoke("lumo_config_set", {{"key", "tasks_hover_focus"}, {"value", false}})["ok"], true);
  EXPECT_TRUE(desk->wait_until([&] { return desk->windows_titled("Lumo \u2014 Tasks").empty(); }))
      << desk->wmctrl({"-l"}).out;
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "progress"}})["ok"], true);
  const std::uint64_t again = desk->window_titled("Lumo \u2014 Tasks");
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, panel);
}

}  // namespace
}  // namespace lumo::app
