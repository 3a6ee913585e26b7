// The application on a real X11 desktop (Xvfb with openbox, a tint2 panel at the bottom and two
// monitors side by side): the tasks board moved to the second monitor reopens there after a
// restart, and the Review window opens centred on the monitor of the notch bar (the primary one
// while the bar is not placed). Windows are found and measured from outside with xdotool and
// xwininfo. Skipped where no X server can start.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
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

  // Onboarding done unless the test saved settings of its own: an open onboarding window comes
  // before every other window.
  void start_app() {
    if (!std::filesystem::exists(home / ".lumo" / "config.json")) write_settings({{"onboarded", true}});
    // GTK's and WebKit's own allocations at exit are not this program's to answer for.
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=" + desk->display(),
           "ASAN_OPTIONS=detect_leaks=0"},
          /*headless=*/false);
  }

  // The window's frame (its client area grown by the window manager's frame extents) on the
  // screen, as xwininfo and xprop read it.
  R frame_of(std::uint64_t window) {
    const R client = desk->client_area(window);
    std::vector<long> extents = desk->xprop_values(window, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4) extents = {0, 0, 0, 0};
    return {client.x - int(extents[0]), client.y - int(extents[2]), client.w + int(extents[0] + extents[1]),
            client.h + int(extents[2] + extents[3])};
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

  // Whether the window manager lists `state` ("_NET_WM_STATE_ABOVE") for the window.
  bool has_state(std::uint64_t window, const std::string& state) {
    return desk->xprop({"-id", std::to_string(window), "_NET_WM_STATE"}).out.find(state) != std::string::npos;
  }
  bool maximized(std::uint64_t window) {
    return has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  // Starts the program and opens the hub, which opens maximized without a saved frame; the user
  // restores it and makes it 1000 x 600. The hub's window goes to `hub`.
  void open_restored_hub(std::uint64_t& hub) {
    start_app();
    ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
    hub = desk->window_titled("Lumo \u2014 Hub");
    ASSERT_NE(hub, 0u) << desk->wmctrl({"-l", "-G"}).out;
    ASSERT_TRUE(desk->wait_until([&] { return maximized(hub); })) << desk->xprop({"-id", std::to_string(hub)}).out;
    ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(hub), "-b", "remove,maximized_vert,maximized_horz"}).ok());
    ASSERT_TRUE(desk->wait_until([&] { return !maximized(hub); }));
    ASSERT_TRUE(desk->xdotool({"windowsize", std::to_string(hub), "1000", "600"}).ok());
  }

  void write_settings(const Json& settings) {
    std::filesystem::create_directories(home / ".lumo");
    std::ofstream(home / ".lumo" / "config.json") << settings.dump();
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
  const std::uint64_t board = desk->window_titled("Lumo \u2014 Tasks board");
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
  const std::uint64_t again = desk->window_titled("Lumo \u2014 Tasks board");
  ASSERT_NE(again, 0u);
  EXPECT_EQ(wait_for_frame(again, {1800, 150, 320, 600}), (R{1800, 150, 320, 600}));
  ASSERT_TRUE(desk->screenshot(XDesktop::screenshot_folder() / "board-reopened.png").has_value());
  // The windows are told that the board shows.
  EXPECT_EQ(next_event("lumo://board-visible")["payload"], true);
}

TEST_F(FloatWindowsDesktopTest, TheHubAndThePanelsOpenWithTheirAttributesAndBackOnScreen) {
  // Saved places off every monitor (the desk is 2560 x 800): the panels open centred on the
  // primary monitor's work area, the hub maximized on a monitor.
  write_settings({{"onboarded", true},
                  {"hub_frame", {{"x", 6000}, {"y", 100}, {"w", 900}, {"h", 600}, {"zoomed", false}}},
                  {"board_pos", {{"logical", true}, {"x", 2550}, {"y", 100}}},
                  {"board_size", {{"w", 5000}, {"h", 10}}},
                  {"progress_pos", {{"logical", true}, {"x", 300}, {"y", -500}}}});
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  const std::uint64_t hub = desk->window_titled("Lumo \u2014 Hub");
  ASSERT_NE(hub, 0u) << desk->wmctrl({"-l", "-G"}).out << app->err();
  ASSERT_TRUE(desk->wait_until([&] { return maximized(hub); })) << desk->xprop({"-id", std::to_string(hub)}).out;
  const R hub_frame = frame_of(hub);
  EXPECT_TRUE(hub_frame.x >= 0 && hub_frame.x < 2560) << hub_frame.x;
  EXPECT_FALSE(has_state(hub, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(has_state(hub, "_NET_WM_STATE_SKIP_TASKBAR"));
  // Framed by the window manager.
  const std::vector<long> hub_extents = desk->xprop_values(hub, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(hub_extents.size(), 4u);
  EXPECT_GT(hub_extents[2], 0) << "a title bar";

  ASSERT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "progress"}})["ok"], true);
  const std::uint64_t board = desk->window_titled("Lumo \u2014 Tasks board");
  const std::uint64_t progress = desk->window_titled("Lumo \u2014 Tasks");
  ASSERT_NE(board, 0u) << desk->wmctrl({"-l", "-G"}).out;
  ASSERT_NE(progress, 0u) << desk->wmctrl({"-l", "-G"}).out;
  // The saved size 5000 x 10 is kept within 900 x 90; 10 px onto the right monitor is not enough
  // to keep the board's place, and the progress panel's top strip lay above the monitor.
  EXPECT_EQ(wait_for_frame(board, {(1280 - 900) / 2, (770 - 90) / 2, 900, 90}),
            (R{(1280 - 900) / 2, (770 - 90) / 2, 900, 90}));
  EXPECT_EQ(wait_for_frame(progress, {(1280 - 300) / 2, (770 - 320) / 2, 300, 320}),
            (R{(1280 - 300) / 2, (770 - 320) / 2, 300, 320}));
  for (std::uint64_t panel : {board, progress}) {
    EXPECT_TRUE(desk->wait_until([&] { return has_state(panel, "_NET_WM_STATE_ABOVE"); }))
        << desk->xprop({"-id", std::to_string(panel)}).out;
    EXPECT_TRUE(has_state(panel, "_NET_WM_STATE_SKIP_TASKBAR"));
    std::vector<long> extents = desk->xprop_values(panel, "_NET_FRAME_EXTENTS");
    if (extents.empty()) extents = {0, 0, 0, 0};
    EXPECT_EQ(extents, (std::vector<long>{0, 0, 0, 0})) << "no decorations";
  }
  // Asked for again, the board hides; it keeps its window.
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  EXPECT_TRUE(desk->wait_until([&] {
    auto shown = desk->xdotool({"search", "--onlyvisible", "--name", "^Lumo \u2014 Tasks board$"});
    return shown.out.find(std::to_string(board)) == std::string::npos;
  }));
}

TEST_F(FloatWindowsDesktopTest, TheNotchBarStaysWhenTheWindowManagerClosesIt) {
  start_app();
  // The bar, once shown (the speech bubble of the same title stays hidden).
  std::uint64_t bar = 0;
  ASSERT_TRUE(desk->wait_until([&] {
    auto found = desk->xdotool({"search", "--onlyvisible", "--name", "^Lumo$"});
    if (!found.ok() || found.out.empty()) return false;
    bar = std::stoull(found.out);
    return true;
  })) << desk->wmctrl({"-l"}).out;
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  const std::uint64_t board = desk->window_titled("Lumo \u2014 Tasks board");
  ASSERT_NE(board, 0u);
  // The window manager's close (WM_DELETE_WINDOW) of the bar, then of the board: once the board
  // is gone, the bar's close has been handled too, and the bar is still there.
  ASSERT_TRUE(desk->wmctrl({"-i", "-c", std::to_string(bar)}).ok());
  ASSERT_TRUE(desk->wmctrl({"-i", "-c", std::to_string(board)}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return desk->wmctrl({"-l"}).out.find("Tasks board") == std::string::npos; }));
  EXPECT_TRUE(desk->xwininfo({"-id", std::to_string(bar)}).ok()) << app->err();
}

TEST_F(FloatWindowsDesktopTest, TheReviewWindowOpensCentredOnTheBarsMonitor) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "review"}})["ok"], true);
  const std::uint64_t review = desk->window_titled("Lumo \u2014 Review");
  ASSERT_NE(review, 0u) << desk->wmctrl({"-l", "-G"}).out;
  // The bar is not placed: the primary monitor. The window's frame was not known before it was
  // first shown, so its corner is where a frameless 600 x 540 page would be centred.
  desk->wait_until([&] { return frame_of(review).x == (1280 - 600) / 2; });
  const R frame = frame_of(review);
  EXPECT_EQ(frame.x, (1280 - 600) / 2);
  EXPECT_EQ(frame.y, (770 - 540) / 2);
}

TEST_F(FloatWindowsDesktopTest, TheHubsFrameIsSavedOnceItsMovesSettleAndKeptWhileMaximized) {
  // Without a saved frame it opens maximized; the user restores it and makes it smaller first.
  std::uint64_t hub = 0;
  ASSERT_NO_FATAL_FAILURE(open_restored_hub(hub));
  ASSERT_TRUE(desk->wait_until([&] { return frame_of(hub).w != 0 && frame_of(hub).h < 700; }));
  // A burst of moves, then it rests: the frame saved is where it came to rest. (The window
  // manager keeps a window it places on one monitor, so the place must leave it whole there.)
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
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  const std::uint64_t again = desk->window_titled("Lumo \u2014 Hub");
  ASSERT_NE(again, 0u);
  EXPECT_EQ(wait_for_frame(again, rest), rest) << settings().dump();

  // Maximized: the frame before is kept, marked zoomed.
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(again), "-b", "add,maximized_vert,maximized_horz"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return settings()["hub_frame"].value("zoomed", false); })) << settings().dump();
  Json zoomed = settings()["hub_frame"];
  zoomed["zoomed"] = false;
  EXPECT_EQ(zoomed, normal);
}

// The window manager may tell the frame it draws around the hub after the moves that went with
// it, or with none: the frame saved is the one it tells last.
TEST_F(FloatWindowsDesktopTest, TheHubsFrameSavedFollowsTheFrameTheWindowManagerTellsLate) {
  std::uint64_t hub = 0;
  ASSERT_NO_FATAL_FAILURE(open_restored_hub(hub));
  ASSERT_TRUE(desk->xdotool({"windowmove", std::to_string(hub), "60", "40"}).ok());
  auto saved_at = [&](R frame) {
    return desk->wait_until([&] {
      const Json saved = settings().value("hub_frame", Json());
      return saved.is_object() && saved.value("x", 0.0) == frame.x && saved.value("y", 0.0) == frame.y &&
             saved.value("zoomed", true) == false;
    });
  };
  ASSERT_TRUE(desk->wait_until([&] { return frame_of(hub).x == 60 && frame_of(hub).y == 40; }))
      << frame_of(hub).x << "," << frame_of(hub).y;
  ASSERT_TRUE(saved_at(frame_of(hub))) << settings().dump();

  // A frame 10 px wider on each side, around the window where it is.
  const std::vector<long> extents = desk->xprop_values(hub, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(extents.size(), 4u);
  const std::string wider =
      fmt::format("{},{},{},{}", extents[0] + 10, extents[1] + 10, extents[2] + 10, extents[3] + 10);
  ASSERT_TRUE(
      desk->xprop({"-id", std::to_string(hub), "-f", "_NET_FRAME_EXTENTS", "32c", "-set", "_NET_FRAME_EXTENTS", wider})
          .ok());
  ASSERT_TRUE(desk->wait_until([&] { return frame_of(hub).x == 50 && frame_of(hub).y == 30; }))
      << frame_of(hub).x << "," << frame_of(hub).y;
  EXPECT_TRUE(saved_at(frame_of(hub))) << settings().dump();
}

TEST_F(FloatWindowsDesktopTest, AWindowOpenedOverAnotherProgramComesForwardOrAsksForTheUser) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  ASSERT_NE(desk->window_titled("Lumo \u2014 Hub"), 0u);
  // Another program's window has the focus.
  auto other = desk->open_window(testing::TestWindow{{600, 100, 400, 300}, "editor", "LumoEditor"});
  ASSERT_TRUE(other.has_value()) << other.error().message();
  ASSERT_TRUE(desk->xdotool({"windowactivate", "--sync", std::to_string(*other)}).ok());
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "review"}})["ok"], true);
  const std::uint64_t review = desk->window_titled("Lumo \u2014 Review");
  ASSERT_NE(review, 0u);
  // Either it holds the focus, or its task-list entry asks for the user.
  auto forward_or_flagged = [&] {
    auto active = desk->xdotool({"getactivewindow"});
    if (active.ok() && std::stoull(active.out) == review) return true;
    return desk->xprop({"-id", std::to_string(review), "_NET_WM_STATE"}).out.find("_NET_WM_STATE_DEMANDS_ATTENTION") !=
           std::string::npos;
  };
  EXPECT_TRUE(desk->wait_until(forward_or_flagged))
      << "active: " << desk->xdotool({"getactivewindow"}).out << "the Review window: " << review << "\n"
      << desk->wmctrl({"-l"}).out << desk->xprop({"-id", std::to_string(review)}).out;
}

TEST_F(FloatWindowsDesktopTest, TheNotchMenuPopsUpAndItsChoiceIsCarriedOut) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  ASSERT_NE(desk->window_titled("Lumo \u2014 Hub"), 0u);
  ASSERT_TRUE(desk->xdotool({"mousemove", "600", "400"}).ok());
  // Asked for by the notch bar's page, the one window that shows the menu.
  Json shown = invoke("show_notch_menu", Json::object());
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
