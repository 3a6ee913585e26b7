// The notch bar's window as the screen shows it, through the whole program on a real X desktop
// (Xvfb, openbox, a tint2 panel): the window is far larger than the bar (300 x 520, for the
// drawer and the chats menu) and see-through. Without a compositing manager the X server draws its
// transparent pixels black, so the window must show only what the bar draws, following the bar as
// its drawer opens and closes; with a compositor (picom) the whole window shows, blended. A window
// of the test's own in one plain colour lies behind everything, so a screenshot tells the desktop
// from the bar. The test switch takes the pointer input of XTEST as the user's.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using records::R;
using testing::XDesktop;

constexpr std::uint32_t kBehind = 0x2e8b57;

// Points of the bar's window (relative to its corner) where the bar never draws: beside and below
// the line at rest (60 x 4 in the middle of the top edge) and the drawer (200 x 64 under it), and
// below the title bar the window manager gives the window behind.
struct Spot {
  int x;
  int y;
};
constexpr Spot kEmptySpots[] = {{10, 300}, {150, 200}, {290, 510}, {20, 30}, {280, 90}};
// Inside the drawer, outside the line: the desktop while the drawer is shut.
constexpr Spot kDrawerSpot{150, 40};

std::string describe(const std::vector<R>& shape) {
  std::string text;
  for (const R& r : shape) text += fmt::format(" {}x{}+{}+{}", r.w, r.h, r.x, r.y);
  return text.empty() ? " (empty)" : text;
}

class X11NotchShapeAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start();
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    auto behind = desk->open_window(testing::TestWindow{{0, 0, 1280, 770}, "behind", "LumoBehind", kBehind});
    ASSERT_TRUE(behind.has_value()) << behind.error().message();
    x = XOpenDisplay(desk->display().c_str());
    ASSERT_NE(x, nullptr);
  }

  void TearDown() override {
    if (desk && app) {
      // best effort: the picture only helps to see what went wrong
      (void)desk->screenshot(XDesktop::screenshot_folder() / "notch-shape.png");
    }
    stop();
    if (x) XCloseDisplay(x);
  }

  void start_app() {
    std::filesystem::create_directories(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    // Started as at login: only the bar shows. GTK's and WebKit's own allocations at exit are not
    // this program's to answer for.
    start({"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
           "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=" + desk->display(), "GDK_BACKEND=x11",
           "LUMO_TEST_SYNTHETIC_POINTER=1", "NO_AT_BRIDGE=1", "ASAN_OPTIONS=detect_leaks=0"},
          /*headless=*/false, {"--login"});
  }

  // Waits for `ready`, keeping the program's standard error flowing meanwhile.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s) {
    return desk->wait_until(
        [&] {
          app->wait_for_err("\x01", 0ms);
          return ready();
        },
        limit);
  }

  // The bar's window once its page has placed it (its window 300 x 520 at the top edge's middle).
  void find_bar() {
    const bool found = wait_until([&] {
      auto listed = desk->xdotool({"search", "--onlyvisible", "--name", "^Lumo$"});
      if (!listed.ok() || listed.out.empty()) return false;
      bar = std::stoull(listed.out);
      box = rect_of(bar);
      return box.w == 300 && box.h == 520;
    });
    ASSERT_TRUE(found) << "no placed bar; stderr:\n" << app->err();
  }

  R rect_of(std::uint64_t window) {
    Window child = 0;
    int left = 0, top = 0;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, Window(window), &attributes)) return {};
    XTranslateCoordinates(x, Window(window), DefaultRootWindow(x), 0, 0, &left, &top, &child);
    return {left, top, attributes.width, attributes.height};
  }

  std::uint32_t at(Spot spot) { return desk->screen_rgb(box.x + spot.x, box.y + spot.y); }

  // Whether the desktop shows at every spot where the bar draws nothing.
  bool desktop_shows() {
    for (const Spot& spot : kEmptySpots)
      if (at(spot) != kBehind) return false;
    return true;
  }

  std::string seen() {
    std::string text = "shape:" + describe(desk->bounding_shape(bar)) + "; colours:";
    for (const Spot& spot : kEmptySpots) text += fmt::format(" ({},{})={:06x}", spot.x, spot.y, at(spot));
    return text + fmt::format(" drawer={:06x}", at(kDrawerSpot));
  }

  // The pointer moved as a mouse moves it, through XTEST (a warp makes no motion the bar hears).
  void move_pointer(int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XSync(x, False);
  }

  // Whether the bar's page is told (by "notch://pointer", which this page labelled as the bar gets
  // too) that the watch saw the pointer at (lx, ly) of the bar's window.
  bool watch_saw_pointer_at(int lx, int ly) {
    page->set_timeout(2s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = page->receive();
      app->wait_for_err("\x01", 0ms);
      if (!frame) continue;
      const nlohmann::json event = nlohmann::json::parse(*frame);
      if (event.value("event", "") != "notch://pointer") continue;
      const nlohmann::json& at = event["payload"];
      if (at.value("x", -1.0) == lx && at.value("y", -1.0) == ly) return true;
    }
    return false;
  }

  bool whole() { return desk->bounding_shape(bar) == std::vector<R>{{0, 0, box.w, box.h}}; }

  std::unique_ptr<XDesktop> desk;
  Display* x = nullptr;
  testing::TempDir home;
  std::uint64_t bar = 0;
  R box;
};

TEST_F(X11NotchShapeAppTest, WithoutACompositorTheBarsWindowShowsOnlyWhatTheBarDrawsAsItsDrawerOpensAndShuts) {
  ASSERT_FALSE(desk->composited());
  start_app();
  ASSERT_NO_FATAL_FAILURE(find_bar());
  EXPECT_TRUE(wait_until([&] { return desktop_shows() && at(kDrawerSpot) == kBehind; }))
      << "the bar's box should show the desktop behind it; " << seen();

  // The pointer on the line opens the drawer: the window shows it, and still nothing beside it.
  move_pointer(box.x + 150, box.y + 60);
  move_pointer(box.x + 150, box.y + 2);
  EXPECT_TRUE(wait_until([&] { return at(kDrawerSpot) != kBehind; })) << "the drawer should show; " << seen();
  EXPECT_TRUE(desktop_shows()) << seen();

  // Away from the bar the drawer shuts, and the window with it.
  move_pointer(640, 600);
  EXPECT_TRUE(wait_until([&] { return at(kDrawerSpot) == kBehind; })) << "the drawer should be gone; " << seen();
  EXPECT_TRUE(desktop_shows()) << seen();
}

TEST_F(X11NotchShapeAppTest, ACompositorThatStartsOrStopsWhileLumoRunsIsFollowed) {
  start_app();
  ASSERT_NO_FATAL_FAILURE(find_bar());
  ASSERT_TRUE(wait_until([&] { return !whole() && desktop_shows(); })) << seen();

  // A compositor blends the whole window with the desktop: it is whole again (the bar's glow
  // reaches past its shape), and the desktop still shows through it.
  if (auto started = desk->start_compositor(); !started) GTEST_SKIP() << started.error().message();
  EXPECT_TRUE(wait_until([&] { return whole() && desktop_shows(); })) << "composited: " << seen();

  // Gone again: cut down to the bar once more.
  ASSERT_TRUE(desk->stop_compositor().has_value());
  EXPECT_TRUE(wait_until([&] { return !whole() && desktop_shows(); })) << "no longer composited: " << seen();
}

TEST_F(X11NotchShapeAppTest, TheDrawersTasksToolOpensTheBoardInSightThoughItLiesPartlyInTheBarsBox) {
  start_app();
  ASSERT_NO_FATAL_FAILURE(find_bar());
  ASSERT_TRUE(wait_until([&] { return desktop_shows(); })) << seen();
  // The drawer open, its rectangle as the window's shape has it.
  move_pointer(box.x + 150, box.y + 60);
  move_pointer(box.x + 150, box.y + 2);
  R drawer;
  ASSERT_TRUE(wait_until([&] {
    for (const R& part : desk->bounding_shape(bar))
      if (part.w >= 150 && part.h >= 40) drawer = part;
    return drawer.w != 0;
  })) << seen();
  // Its lower row holds four tools: mute, silent, tasks, hub. The third is the tasks board's.
  const int tool_x = box.x + drawer.x + drawer.w * 5 / 8;
  const int tool_y = box.y + drawer.y + drawer.h * 7 / 10;
  move_pointer(tool_x, tool_y);
  // The bar takes a press only where its watch last saw the pointer: the bar's page hears where
  // that was.
  ASSERT_TRUE(watch_saw_pointer_at(tool_x - box.x, tool_y - box.y)) << seen() << "\nstderr:\n" << app->err();
  ASSERT_TRUE(desk->xdotool({"click", "1"}).ok());
  std::uint64_t board = 0;
  // Its title has a dash outside Latin-1, which xdotool's name search does not match: the window
  // manager's list names it.
  wait_until([&] {
    std::istringstream lines(desk->wmctrl({"-l"}).out);
    for (std::string line; std::getline(lines, line);)
      if (line.ends_with(" Lumo \u2014 Tasks board")) board = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
    return board != 0;
  });
  ASSERT_NE(board, 0u) << "the tasks tool opened no board; " << seen() << "\nstderr:\n" << app->err();
  // Centred on the screen, its header lies in the bar's box: there it shows as it does beside
  // the box (the header's own colour), not the bar window's black.
  R placed;
  ASSERT_TRUE(wait_until([&] {
    placed = rect_of(board);
    return placed.x < box.x && placed.y > box.y && placed.y + 40 < box.y + box.h;
  })) << "the board at " << placed.x << "," << placed.y;
  const int header_y = placed.y + 20;
  std::uint32_t inside = 0, beside = 0;
  EXPECT_TRUE(wait_until([&] {
    inside = desk->screen_rgb(box.x + 150, header_y);
    beside = desk->screen_rgb(placed.x + 4, header_y);
    return inside == beside && inside != kBehind;
  })) << fmt::format("the board's header shows {:06x} in the bar's box and {:06x} beside it; ", inside, beside)
      << seen();
}

}  // namespace
}  // namespace lumo::app
