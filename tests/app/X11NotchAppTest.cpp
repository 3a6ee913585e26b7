// The notch bar's pointer input through the whole program: `lumo` on a real X desktop (Xvfb,
// openbox, a tint2 panel) shows the bar in a WebKitGTK window, its own taskbar watch follows the
// pointer, and its pointer hook takes the clicks xdotool makes (the test switch counts them as
// the user's). A page on the bridge, labelled as the bar, reports the bar's areas as the bar's
// page does and gets its events; a window of the test's own lies below everything and counts the
// presses that reach it.
#include "AppAddress.h"
#include "BridgeClient.h"
#include "Child.h"
#include "Eventually.h"
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Where the bar's window is: its corner on the screen and its width.
struct BarPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  bool operator==(const BarPlace&) const = default;
};

class X11NotchAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = testing::XDesktop::start();
    if (!desktop) GTEST_SKIP() << desktop.error().message();
    m_desktop = std::move(*desktop);
    m_x = XOpenDisplay(m_desktop->display().c_str());
    ASSERT_NE(m_x, nullptr);
    open_below();

    std::filesystem::create_directories(m_home.path() / "runtime");
    std::filesystem::permissions(m_home.path() / "runtime", std::filesystem::perms::owner_all);
    const std::string suppressions = std::string(LUMO_FAKES_DIR) + "/../shell/desktop-lsan.supp";
    testing::HeadlessPage::skip_onboarding({"HOME=" + m_home.path().string()});
    // At login only the bar shows.
    m_app.emplace(testing::Child::Options{
        {LUMO_PROGRAM, "--login"},
        {"HOME=" + m_home.path().string(), "XDG_RUNTIME_DIR=" + (m_home.path() / "runtime").string(),
         "PATH=/usr/bin:/bin", "DISPLAY=" + m_desktop->display(), "GDK_BACKEND=x11", "LUMO_BRIDGE_PORT=0",
         "LUMO_BRIDGE_LOG=1", "LUMO_TEST_SYNTHETIC_POINTER=1", "NO_AT_BRIDGE=1",
         "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1", "LIBGL_ALWAYS_SOFTWARE=1",
         "LSAN_OPTIONS=suppressions='" + suppressions + "':print_suppressions=0:use_tls=0"}});
    ASSERT_TRUE(m_app->started());
    // A test that waits far too long in all (each read on a page's socket is bounded, but a test
    // makes many) ends the program, which closes the sockets, and fails instead of running on.
    m_watchdog = std::thread([this, pid = m_app->pid()] {
      std::unique_lock lock(m_watchdog_mutex);
      if (!m_watchdog_done.wait_for(lock, 150s, [this] { return m_test_over; })) {
        m_watchdog_fired = true;
        ::kill(pid, SIGKILL);
      }
    });
    auto line = m_app->first_line(120s);
    ASSERT_TRUE(line) << "no address; stderr:\n" << m_app->err();
    const std::optional<testing::AppAddress> address = testing::app_address(*line);
    ASSERT_TRUE(address) << *line;
    m_port = address->port;
    m_token = address->token;
    // The bar's own page has loaded (each load clears the bar's areas) and reported its first
    // areas before this page, labelled as the bar too, reports them. That first report comes
    // before the page knows its shape and holds the line's areas at rest, which take no clicks:
    // landing after this page's, it would let the test's click through. The ones after it, in
    // the shape of the first run's setting up, hold the point the test clicks in every state.
    ASSERT_TRUE(m_app->wait_for_err("[shell] main page connected", 120s)) << m_app->err();
    ASSERT_TRUE(m_app->wait_for_err("[shell] main notch_win_areas #", 120s)) << m_app->err();
    m_bar_page = open_page("main");
    ASSERT_TRUE(m_bar_page);
    ASSERT_TRUE(find_bar()) << "no notch bar on the screen; stderr:\n" << m_app->err();
    ASSERT_NO_FATAL_FAILURE(place_bar());
  }

  void TearDown() override {
    if (m_desktop && m_app) {
      // best effort: the picture only helps to see what went wrong
      (void)m_desktop->screenshot(testing::XDesktop::screenshot_folder() / "notch-app.png");
    }
    m_bar_page.reset();
    m_board_page.reset();
    if (m_watchdog.joinable()) {
      {
        std::lock_guard lock(m_watchdog_mutex);
        m_test_over = true;
      }
      m_watchdog_done.notify_all();
      m_watchdog.join();
    }
    EXPECT_FALSE(m_watchdog_fired) << "the test waited too long and ended the program; stderr:\n"
                                   << (m_app ? m_app->err() : std::string());
    if (m_app && m_app->started() && !m_watchdog_fired) {
      ::kill(m_app->pid(), SIGTERM);
      EXPECT_EQ(testing::Child::exit_code(m_app->wait(90s)), 0) << m_app->err();
    }
    if (m_x) XCloseDisplay(m_x);
  }

  std::unique_ptr<testing::BridgeSocket> open_page(const std::string& label) {
    auto page = testing::BridgeSocket::open(m_port, "/bridge?token=" + m_token + "&label=" + label);
    if (!page || !page->is_open()) return nullptr;
    page->set_timeout(20s);
    return page;
  }

  // The reply to one call on `page`; the events that come before it are kept for that page.
  Json invoke(testing::BridgeSocket& page, const std::string& command, const Json& args) {
    const std::uint64_t id = ++m_next_id;
    page.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto frame = page.receive()) {
      Json parsed = Json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed;
      if (parsed["type"] == "event") m_events[&page].push_back(parsed);
    }
    return Json();
  }

  // The next event named `name` on `page`; null when none comes within `limit`. It asks the
  // program a question that is always answered (the bar's fixed figures) until the event has come
  // before an answer, so that no read waits longer than one answer takes.
  Json next_event(testing::BridgeSocket& page, const std::string& name, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<Json>& kept = m_events[&page];
      for (auto it = kept.begin(); it != kept.end(); ++it) {
        if ((*it)["event"] != name) continue;
        Json found = *it;
        kept.erase(it);
        return found;
      }
      if (std::chrono::steady_clock::now() >= deadline) return Json();
      // Its standard error keeps flowing while the test waits.
      m_app->wait_for_err("\x01", 20ms);
      if (invoke(page, "notch_metrics", Json::object()).is_null()) return Json();
    }
  }

  // A window of the test's own below everything, counting the presses it gets.
  void open_below() {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    attributes.background_pixel = BlackPixel(m_x, DefaultScreen(m_x));
    m_below = XCreateWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    XMapWindow(m_x, m_below);
    XLowerWindow(m_x, m_below);
    XSync(m_x, False);
  }

  int presses_below() {
    XSync(m_x, False);
    while (XPending(m_x) > 0) {
      XEvent event;
      XNextEvent(m_x, &event);
      if (event.type == ButtonPress) ++m_below_presses;
    }
    return m_below_presses;
  }

  // The bar's window and where it is on the screen.
  bool find_bar() {
    for (int i = 0; i < 600 && m_bar == 0; ++i) {
      auto found = m_desktop->xdotool({"search", "--onlyvisible", "--name", "^Lumo$"});
      if (found.ok() && !found.out.empty()) {
        m_bar = std::stoul(found.out);
      } else {
        std::this_thread::sleep_for(100ms);  // waiting for the program's window, not for time to pass
      }
      m_app->wait_for_err("\x01", 0ms);  // keeps its standard error flowing
    }
    if (m_bar == 0) return false;
    Window child = 0;
    XTranslateCoordinates(m_x, m_bar, DefaultRootWindow(m_x), 0, 0, &m_bar_x, &m_bar_y, &child);
    return true;
  }

  // The bar placed where its own page places it, and waited for until its window is there. The
  // bar's page asks for its place as it loads, which on a loaded machine may come only after the
  // test has hovered: the bar then moves away from under the pointer, and the click lands where
  // it was, on the window below. Asked here first with the page's own wish (the top edge's
  // middle, its window 300 by 520), the place is the one it keeps: the page's own ask for the
  // same place moves nothing.
  void place_bar() {
    const Json want = {{"edge", "top"}, {"pos", 0.5},        {"w", 300},
                       {"h", 520},      {"monitor", nullptr}, {"monitor_rect", nullptr}};
    Json placed = invoke(*m_bar_page, "notch_win_place", {{"want", want}});
    ASSERT_EQ(placed["ok"], true) << placed.dump();
    const double scale = placed["value"]["scale"];
    const int width = static_cast<int>(std::lround(placed["value"]["w"].get<double>() * scale));
    const int height = static_cast<int>(std::lround(placed["value"]["h"].get<double>() * scale));
    // A bar whose window the program did not know yet is moved by its taskbar watch, soon after.
    XWindowAttributes attributes{};
    for (int i = 0; i < 600; ++i) {
      if (XGetWindowAttributes(m_x, m_bar, &attributes) && attributes.width == width && attributes.height == height)
        return;
      std::this_thread::sleep_for(100ms);  // waiting for the program's window, not for time to pass
      m_app->wait_for_err("\x01", 0ms);   // keeps its standard error flowing
    }
    FAIL() << "the bar never took its place (" << attributes.width << "x" << attributes.height << ", not " << width
           << "x" << height << "); stderr:\n"
           << m_app->err();
  }

  // The bar's areas as this test's page reports them: a hit area 100 logical pixels wide in the
  // middle of the bar's top edge. The bar's own page reports its own areas whenever its drawing
  // changes (it opens while hovered): the test hovers and clicks where the bar is drawn at rest,
  // which the bar's areas hold in every state once its page knows its shape (SetUp waits for
  // that), so neither page's areas undo the other's.
  void report_areas(const BarPlace& place) {
    const int left = place.width / 2 - 50;
    Json areas = invoke(*m_bar_page, "notch_win_areas",
                        {{"hover", Json::array()}, {"hit", Json::array({Json::array({left, 0, 100, 40})})},
                         {"shown", Json::array()}});
    ASSERT_EQ(areas["ok"], true) << areas.dump();
  }

  // The pointer moved as a mouse moves it, through XTEST. xdotool's mousemove warps it, which the
  // X server reports with no raw motion: the watch, asleep while the pointer is far from the bar,
  // would not hear of it until the next press.
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
    XSync(m_x, False);
  }

  BarPlace bar_place() {
    Window child = 0;
    BarPlace place;
    XTranslateCoordinates(m_x, m_bar, DefaultRootWindow(m_x), 0, 0, &place.x, &place.y, &child);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_x, m_bar, &attributes)) place.width = attributes.width;
    return place;
  }

  // The pointer moved onto the bar's hit area, at the middle of its top edge (m_hover_x,
  // kHoverY in the bar), and the watch waited for until it saw it there (the bar hovers); the
  // areas reported again, so that a click next is the bar's. Should the bar still move, the
  // pointer follows it.
  void hover_hit_area() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const BarPlace place = bar_place();
      ASSERT_NO_FATAL_FAILURE(report_areas(place));
      move_pointer(place.x + place.width / 2, place.y + kHoverY);
      // A bar that moves meanwhile is followed at once rather than waited for where it was.
      Json hover;
      for (int i = 0; i < 40 && hover.is_null() && bar_place() == place; ++i)
        hover = next_event(*m_bar_page, "notch://hover", 250ms);
      if (hover["payload"] == true && bar_place() == place) {
        m_bar_x = place.x;
        m_bar_y = place.y;
        m_hover_x = place.width / 2;
        ASSERT_NO_FATAL_FAILURE(report_areas(place));
        return;
      }
    }
    FAIL() << "the watch never saw the pointer over the bar; stderr:\n" << m_app->err();
  }

  std::unique_ptr<testing::XDesktop> m_desktop;
  std::thread m_watchdog;
  std::mutex m_watchdog_mutex;
  std::condition_variable m_watchdog_done;
  bool m_test_over = false;
  std::atomic<bool> m_watchdog_fired{false};
  Display* m_x = nullptr;
  Window m_below = 0;
  int m_below_presses = 0;
  testing::TempDir m_home;
  std::optional<testing::Child> m_app;
  std::uint16_t m_port = 0;
  std::string m_token;
  std::unique_ptr<testing::BridgeSocket> m_bar_page;
  std::unique_ptr<testing::BridgeSocket> m_board_page;
  std::map<testing::BridgeSocket*, std::vector<Json>> m_events;
  std::uint64_t m_next_id = 0;
  Window m_bar = 0;
  int m_bar_x = 0, m_bar_y = 0;
  int m_hover_x = 0;
  static constexpr int kHoverY = 4;
};

TEST_F(X11NotchAppTest, TheBarsHitAreaTakesItsClicksAndEveryOtherClickReachesTheWindowBelow) {
  ASSERT_NO_FATAL_FAILURE(hover_hit_area());
  ASSERT_TRUE(m_desktop->xdotool({"click", "1"}).ok());
  Json down = next_event(*m_bar_page, "notch://input");
  Json up = next_event(*m_bar_page, "notch://input");
  const double x = m_hover_x, y = kHoverY;
  EXPECT_EQ(down["payload"], (Json{{"kind", "down"}, {"button", 1}, {"x", x}, {"y", y}, {"delta", 0}}))
      << "the press on the hit area; stderr:\n"
      << m_app->err();
  EXPECT_EQ(up["payload"], (Json{{"kind", "up"}, {"button", 1}, {"x", x}, {"y", y}, {"delta", 0}}));

  // The bar outside its hit area lets the click through to the window below, and so does the
  // screen away from the bar: the pointer is never left held.
  ASSERT_TRUE(m_desktop->xdotool(
                  {"mousemove", std::to_string(m_bar_x + m_hover_x + 100), std::to_string(m_bar_y + 10), "click", "1"})
                  .ok());
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", "640", "500", "click", "1"}).ok());
  // The press on the hit area came first: had it reached the window below, it would be counted by
  // the time the two after it are.
  EXPECT_TRUE(testing::eventually([&] { return presses_below() >= 2; })) << presses_below() << " presses below";
  EXPECT_EQ(presses_below(), 2) << "only the two clicks away from the hit area reach the window below";
}

TEST_F(X11NotchAppTest, APressOnTheBarReleasedFarAwayEndsOnTheBar) {
  ASSERT_NO_FATAL_FAILURE(hover_hit_area());
  ASSERT_TRUE(m_desktop->xdotool({"mousedown", "1", "mousemove", "900", "600", "mouseup", "1"}).ok());
  Json down = next_event(*m_bar_page, "notch://input");
  Json up = next_event(*m_bar_page, "notch://input");
  EXPECT_EQ(down["payload"]["kind"], "down");
  EXPECT_EQ(up["payload"], (Json{{"kind", "up"}, {"button", 1}, {"x", 900.0 - m_bar_x}, {"y", 600.0 - m_bar_y},
                                 {"delta", 0}}));
  EXPECT_EQ(presses_below(), 0);
}

TEST_F(X11NotchAppTest, TheBoardsPressGoesToItsPageAndAMoveItArmsDragsTheWindow) {
  Json opened = invoke(*m_bar_page, "open_aux_window", {{"kind", "board"}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  m_board_page = open_page("board");
  ASSERT_TRUE(m_board_page);
  // Its title has a dash outside Latin-1, which xdotool's name search does not match: the tree
  // lists it as the window manager shows it.
  Window board = 0;
  const std::regex titled("(0x[0-9a-f]+) \"Lumo \u2014 Tasks board\"");
  for (int i = 0; i < 600 && board == 0; ++i) {
    const std::string tree = m_desktop->xwininfo({"-root", "-tree"}).out;
    std::smatch found;
    if (std::regex_search(tree, found, titled)) {
      board = std::stoul(found[1], nullptr, 16);
    } else {
      std::this_thread::sleep_for(100ms);  // waiting for the window, not for time to pass
    }
  }
  ASSERT_NE(board, 0u) << m_desktop->xwininfo({"-root", "-tree"}).out << m_app->err();
  Window child = 0;
  int left = 0, top = 0;
  XTranslateCoordinates(m_x, board, DefaultRootWindow(m_x), 0, 0, &left, &top, &child);

  // The watch sees the pointer over the board before the press (the hook routes presses by it).
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", std::to_string(left + 40), std::to_string(top + 30)}).ok());
  // The watch may not have seen the pointer over the board yet: a press before it looked passes
  // on, and the test presses again. A press whose event comes only after the test has released it
  // is over: its id arms nothing, and the event of the press held now may still come.
  Json down, armed;
  bool held = false;
  for (int attempt = 0; attempt < 40 && armed["value"] != true; ++attempt) {
    if (!held) {
      ASSERT_TRUE(m_desktop->xdotool({"mousedown", "1"}).ok());
    }
    held = true;
    Json input = next_event(*m_board_page, "float://input", 500ms);
    if (input.is_null()) {
      ASSERT_TRUE(m_desktop->xdotool({"mouseup", "1"}).ok());
      held = false;
      continue;
    }
    if (input["payload"]["kind"] != "down") continue;  // the release of a press let go before
    down = input;
    armed = invoke(*m_board_page, "float_move_start", {{"id", down["payload"]["id"]}});
  }
  ASSERT_FALSE(down.is_null()) << "the board never got its press; stderr:\n" << m_app->err();
  ASSERT_EQ(armed["value"], true) << armed.dump();
  EXPECT_EQ(down["payload"]["button"], 0);
  const std::uint64_t id = down["payload"]["id"];
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", std::to_string(left + 140), std::to_string(top + 80)}).ok());
  int now_left = left, now_top = top;
  for (int i = 0; i < 500 && now_left == left; ++i) {
    XTranslateCoordinates(m_x, board, DefaultRootWindow(m_x), 0, 0, &now_left, &now_top, &child);
    if (now_left == left) std::this_thread::sleep_for(10ms);  // waiting for the move, not for time to pass
  }
  EXPECT_EQ(now_left, left + 100);
  EXPECT_EQ(now_top, top + 50);
  ASSERT_TRUE(m_desktop->xdotool({"mouseup", "1"}).ok());
  // The events of the presses let go before come first.
  Json up = next_event(*m_board_page, "float://input");
  while (!up.is_null() && up["payload"]["id"] != id)
    up = next_event(*m_board_page, "float://input");
  EXPECT_EQ(up["payload"]["kind"], "up");
  EXPECT_EQ(up["payload"]["id"], id);
  EXPECT_EQ(presses_below(), 0);
}

}  // namespace
}  // namespace lumo::app
