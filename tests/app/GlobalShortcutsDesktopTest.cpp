// The application's global shortcuts on a real X11 desktop (Xvfb with openbox), pressed from
// outside with xdotool while the hub has the focus: the default progress shortcut opens the tasks
// board and closes it again, its release doing nothing; the screenshot shortcut without an active
// project only logs; a shortcut that no longer matches a setting is ignored. Skipped where no X
// server can start.
#include "Eventually.h"
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::app {
namespace {

using testing::XDesktop;
using testing::XDesktopOptions;

class GlobalShortcutsDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{1280, 800, true, std::nullopt});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    // GTK's and WebKit's own allocations at exit are not this program's to answer for.
    ASSERT_NO_FATAL_FAILURE(start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
                                   "DISPLAY=" + desk->display(), "ASAN_OPTIONS=detect_leaks=0"},
                                  /*headless=*/false));
  }
  void TearDown() override { stop(); }

  void press(const std::string& keys) { ASSERT_TRUE(desk->xdotool({"key", keys}).ok()); }

  bool viewable(std::uint64_t window) {
    return desk->xwininfo({"-id", std::to_string(window)}).out.find("Map State: IsViewable") != std::string::npos;
  }
  std::size_t times_logged(const std::string& line) {
    const std::string err = app->err();
    std::size_t count = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++count;
    return count;
  }
  // Reads the app's standard error until `line` was written `times` times; false after 10 s.
  bool logged(const std::string& line, std::size_t times = 1) {
    using namespace std::chrono_literals;
    return testing::eventually([&] {
      // Each look reads what the app wrote meanwhile, waiting at most 50 ms for more.
      (void)app->wait_for_err(std::string(line.size() + 1, '\x01'), 50ms);
      return times_logged(line) >= times;
    });
  }

  std::unique_ptr<XDesktop> desk;
  testing::TempDir home;
};

TEST_F(GlobalShortcutsDesktopTest, TheProgressShortcutTogglesTheBoardAndUnmatchedShortcutsAreIgnored) {
  press("ctrl+alt+shift+t");
  const std::uint64_t board = desk->window_titled("Lumo \u2014 Tasks board");
  ASSERT_NE(board, 0u) << desk->wmctrl({"-l"}).out << app->err();
  ASSERT_TRUE(desk->wait_until([&] { return viewable(board); }));

  // The screenshot shortcut, with no project open. Its log line also says the progress
  // shortcut's release has been handled: the board is still shown.
  press("ctrl+alt+shift+9");
  ASSERT_TRUE(logged("[lumo] hotkey: no active project")) << app->err();
  EXPECT_TRUE(viewable(board));

  press("ctrl+alt+shift+t");
  EXPECT_TRUE(desk->wait_until([&] { return !viewable(board); }));

  // The screenshot setting changed without the shortcuts being taken again: the old shortcut
  // still arrives, matches nothing and is no screenshot.
  ASSERT_EQ(invoke("lumo_config_set", {{"key", "screenshot_hotkey"}, {"value", "Ctrl+Alt+Shift+F5"}})["ok"], true);
  press("ctrl+alt+shift+9");
  EXPECT_TRUE(logged("[lumo] hotkey Ctrl+Alt+Shift+9 matches no hotkey setting: ignored")) << app->err();
  EXPECT_EQ(times_logged("[lumo] hotkey: no active project"), 1u);

  // Set through the settings' command, the new shortcut is taken at once.
  ASSERT_EQ(invoke_in("hub", "set_screenshot_hotkey", {{"accelerator", "Ctrl+Alt+Shift+F5"}})["ok"], true);
  press("ctrl+alt+shift+F5");
  EXPECT_TRUE(logged("[lumo] hotkey: no active project", 2)) << app->err();
}

}  // namespace
}  // namespace lumo::app
