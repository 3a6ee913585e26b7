// The application on a real X11 desktop (Xvfb with openbox, a tint2 panel at the bottom and two
// monitors side by side): the tasks board moved to the second monitor reopens there after a
// restart, and the Review window opens centred on the monitor of the notch bar (the primary one
// while the bar is not placed). Windows are found and measured from outside with xdotool and
// xwininfo. Skipped where no X server can start.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using records::R;
using testing::XDesktop;
using testing::XDesktopOptions;

class FloatWindowsDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{2560, 800, true, testing::PanelSpec{}});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    ASSERT_TRUE(desk->split_monitors(1280).has_value());
  }
  void TearDown() override { stop(); }

  void start_app() {
    // GTK's and WebKit's own allocations at exit are not this program's to answer for.
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=" + desk->display(),
           "ASAN_OPTIONS=detect_leaks=0"},
          /*headless=*/false);
  }

  // The id of the window whose title is `title`, once the window manager lists it.
  std::uint64_t window_titled(const std::string& title) {
    std::uint64_t id = 0;
    desk->wait_until([&] {
      std::istringstream lines(desk->wmctrl({"-l"}).out);
      for (std::string line; std::getline(lines, line);)
        if (line.ends_with(" " + title)) id = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
      return id != 0;
    });
    return id;
  }

  // The window's frame (its client area grown by the window manager's frame extents) on the
  // screen, as xwininfo and xprop read it.
  R frame_of(std::uint64_t window) {
    auto info = desk->xwininfo({"-id", std::to_string(window)});
    auto number = [&](const char* label) {
      std::smatch match;
      std::regex_search(info.out, match, std::regex(std::string(label) + R"(:\s+(-?\d+))"));
      return match.empty() ? 0 : std::stoi(match[1]);
    };
    std::vector<long> extents = desk->xprop_values(window, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4) extents = {0, 0, 0, 0};
    return {number("Absolute upper-left X") - int(extents[0]), number("Absolute upper-left Y") - int(extents[2]),
            number("Width") + int(extents[0] + extents[1]), number("Height") + int(extents[2] + extents[3])};
  }

  // Waits until the window's frame is `expected`; the last frame seen.
  R wait_for_frame(std::uint64_t window, R expected) {
    R seen;
    desk->wait_until([&] {
      seen = frame_of(window);
      return seen == expected;
    });
    return seen;
  }

  Json settings() {
    std::stringstream text;
    text << std::ifstream(home / ".lumo" / "config.json").rdbuf();
    return text.str().empty() ? Json::object() : Json::parse(text.str());
  }

  std::unique_ptr<XDesktop> desk;
  testing::TempDir home;
};

TEST_F(FloatWindowsDesktopTest, ABoardMovedToTheSecondMonitorReopensThereAfterARestart) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  const std::uint64_t board = window_titled("Lumo \u2014 Tasks board");
  ASSERT_NE(board, 0u) << desk->wmctrl({"-l", "-G"}).out << app->err();
  // Nothing saved: centred on the primary monitor's work area (the panel keeps 30 px of it).
  EXPECT_EQ(wait_for_frame(board, {(1280 - 320) / 2, (770 - 600) / 2, 320, 600}),
            (R{(1280 - 320) / 2, (770 - 600) / 2, 320, 600}));

  // The user drags it onto the right monitor; the board's page saves where it is.
  ASSERT_TRUE(desk->xdotool({"windowmove", std::to_string(board), "1800", "150"}).ok());
  ASSERT_EQ(wait_for_frame(board, {1800, 150, 320, 600}), (R{1800, 150, 320, 600}));
  auto board_page = open_page("board");
  ASSERT_TRUE(board_page->is_open());
  board_page->send(Json{{"type", "invoke"}, {"id", 1}, {"cmd", "board_pos_set"}, {"args", {{"x", 1}, {"y", 2}}}}.dump());
  ASSERT_TRUE(desk->wait_until([&] { return settings().contains("board_pos"); }));
  const Json saved = settings()["board_pos"];
  EXPECT_EQ(saved["screen"]["name"], "right") << saved.dump();
  EXPECT_EQ(saved["x"], 1800.0);
  board_page.reset();

  stop();
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  const std::uint64_t again = window_titled("Lumo \u2014 Tasks board");
  ASSERT_NE(again, 0u);
  EXPECT_EQ(wait_for_frame(again, {1800, 150, 320, 600}), (R{1800, 150, 320, 600}));
  ASSERT_TRUE(desk->screenshot(XDesktop::screenshot_folder() / "board-reopened.png").has_value());
  // The windows are told that the board shows.
  EXPECT_EQ(next_event("lumo://board-visible")["payload"], true);
}

TEST_F(FloatWindowsDesktopTest, TheReviewWindowOpensCentredOnTheBarsMonitor) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "review"}})["ok"], true);
  const std::uint64_t review = window_titled("Lumo \u2014 Review");
  ASSERT_NE(review, 0u) << desk->wmctrl({"-l", "-G"}).out;
  // The bar is not placed: the primary monitor. The window's frame was not known before it was
  // first shown, so its corner is where a frameless 600 x 540 page would be centred.
  desk->wait_until([&] { return frame_of(review).x == (1280 - 600) / 2; });
  const R frame = frame_of(review);
  EXPECT_EQ(frame.x, (1280 - 600) / 2);
  EXPECT_EQ(frame.y, (770 - 540) / 2);
}

TEST_F(FloatWindowsDesktopTest, TheHubsFrameIsSavedOnceItsMovesSettleAndKeptWhileMaximized) {
  start_app();
  const std::uint64_t hub = window_titled("Lumo \u2014 Hub");
  ASSERT_NE(hub, 0u) << desk->wmctrl({"-l", "-G"}).out;
  // A burst of moves, then it rests: the frame saved is where it came to rest. (The hub nearly
  // fills the monitor's work area: the window manager keeps a window it places on one monitor,
  // so the place must leave it whole there.)
  for (int step = 0; step < 10; ++step)
    ASSERT_TRUE(desk->xdotool({"windowmove", std::to_string(hub), std::to_string(5 + 5 * step), "0"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return frame_of(hub).x == 50 && frame_of(hub).y == 0; }))
      << frame_of(hub).x << "," << frame_of(hub).y;
  const R rest = frame_of(hub);
  ASSERT_TRUE(desk->wait_until([&] {
    const Json saved = settings().value("hub_frame", Json());
    return saved.is_object() && saved.value("x", 0.0) == rest.x;
  })) << settings().dump();
  const Json normal = settings()["hub_frame"];
  EXPECT_EQ(normal["y"], double(rest.y));
  EXPECT_EQ(normal["zoomed"], false);
  EXPECT_GE(normal["w"].get<double>(), 340);

  // The next start opens the hub on that frame.
  stop();
  start_app();
  const std::uint64_t again = window_titled("Lumo \u2014 Hub");
  ASSERT_NE(again, 0u);
  EXPECT_EQ(wait_for_frame(again, rest), rest) << settings().dump();

  // Maximized: the frame before is kept, marked zoomed.
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(again), "-b", "add,maximized_vert,maximized_horz"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return settings()["hub_frame"].value("zoomed", false); })) << settings().dump();
  Json zoomed = settings()["hub_frame"];
  zoomed["zoomed"] = false;
  EXPECT_EQ(zoomed, normal);
}

TEST_F(FloatWindowsDesktopTest, AWindowOpenedOverAnotherProgramComesForwardOrAsksForTheUser) {
  start_app();
  ASSERT_NE(window_titled("Lumo \u2014 Hub"), 0u);
  // Another program's window has the focus.
  auto other = desk->open_window(testing::TestWindow{{600, 100, 400, 300}, "editor", "LumoEditor"});
  ASSERT_TRUE(other.has_value()) << other.error().message();
  ASSERT_TRUE(desk->xdotool({"windowactivate", "--sync", std::to_string(*other)}).ok());
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "review"}})["ok"], true);
  const std::uint64_t review = window_titled("Lumo \u2014 Review");
  ASSERT_NE(review, 0u);
  // Either it holds the focus, or its task-list entry asks for the user.
  auto forward_or_flagged = [&] {
    auto active = desk->xdotool({"getactivewindow"});
    if (active.ok() && std::stoull(active.out) == review) return true;
    return desk->xprop({"-id", std::to_string(review), "_NET_WM_STATE"}).out.find("_NET_WM_STATE_DEMANDS_ATTENTION") !=
           std::string::npos;
  };
  EXPECT_TRUE(desk->wait_until(forward_or_flagged)) << desk->xprop({"-id", std::to_string(review)}).out;
}

TEST_F(FloatWindowsDesktopTest, TheNotchMenuPopsUpAndItsChoiceIsCarriedOut) {
  start_app();
  ASSERT_NE(window_titled("Lumo \u2014 Hub"), 0u);
  ASSERT_TRUE(desk->xdotool({"mousemove", "600", "400"}).ok());
  // Asked for by a window of the shell's own (here the hub's page; the bar's once it is made).
  auto hub = open_page("hub");
  ASSERT_TRUE(hub->is_open());
  hub->send(Json{{"type", "invoke"}, {"id", 1}, {"cmd", "show_notch_menu"}, {"args", Json::object()}}.dump());
  Json shown;
  while (auto frame = hub->receive()) {
    shown = Json::parse(*frame);
    if (shown["type"] == "reply") break;
  }
  ASSERT_EQ(shown["ok"], true) << shown.dump() << app->err();
  // A native menu answers nothing for the page to draw.
  EXPECT_TRUE(shown["value"].is_null()) << shown.dump();
  // Down to the fifth item (the separator is passed over): "Notch".
  for (int step = 0; step < 5; ++step) ASSERT_TRUE(desk->xdotool({"key", "Down"}).ok());
  ASSERT_TRUE(desk->xdotool({"key", "Return"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return settings().value("notch_shape", "") == "notch"; })) << settings().dump();
  EXPECT_EQ(next_event("lumo://notch-shape")["payload"], "notch");
}

}  // namespace
}  // namespace lumo::app
