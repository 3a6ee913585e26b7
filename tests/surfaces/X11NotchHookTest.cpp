// The notch's pointer hook on a real X server: Xvfb with the openbox window manager, plain X
// windows standing in for the bar (click-through, as the shell makes it), a floating window and
// a window below everything that counts the presses it gets, clicks made with xdotool, and the
// notch's own workers taking them on the real desktop layer. What the taskbar watch would publish
// (the pointer it last saw, the floating window under it) the test sets.
#include "platform/Desktop.h"
#include "surfaces/FloatInput.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "RecordedSurfaceEvents.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using platform::NativeWindow;

class X11NotchHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No panel: the windows of the test fill the screen.
    auto desktop = testing::XDesktop::start({.panel = std::nullopt});
    if (!desktop) GTEST_SKIP() << desktop.error().message();
    m_desktop = std::move(*desktop);
    m_x = XOpenDisplay(m_desktop->display().c_str());
    ASSERT_NE(m_x, nullptr);
    // Below everything: the window a click reaches when the notch lets it through.
    m_below = open_window({0, 0, 1280, 800}, ButtonPressMask | ButtonReleaseMask);
    m_board = open_window({600, 300, 200, 150}, ButtonPressMask);
    // The bar: its pointer input goes to the windows below, as the shell makes it.
    m_notch = open_window({100, 0, 222, 40}, ButtonPressMask);
    XShapeCombineRectangles(m_x, m_notch, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(m_x, False);

    shared.notch_window.store(NativeWindow{m_notch});
    shared.float_windows.register_window({"board", NativeWindow{m_board}, 600, 300, 200, 150});
    (void)state.replace_areas({}, {{0, 0, 100, 40}}, {});

    platform::PointerHookOptions hook;
    hook.synthetic_input_is_real = true;
    workers.emplace(NotchParts{shared, state, watch, events, log,
                               [] { return platform::create_x11_desktop(); },
                               hook},
                    nullptr, nullptr);
    workers->start_notch();
    // Raw input starts right after the grab is in place.
    ASSERT_TRUE(testing::eventually([&] { return shared.buttons.raw_input_active.load(); }))
        << "raw input never started; " << ::testing::PrintToString(log.lines());
  }

  void TearDown() override {
    if (workers) workers->stop();
    if (m_x) XCloseDisplay(m_x);
  }

  Window open_window(records::R r, long events_mask) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = events_mask;
    attributes.background_pixel = WhitePixel(m_x, DefaultScreen(m_x));
    Window w = XCreateWindow(m_x, DefaultRootWindow(m_x), r.x, r.y, static_cast<unsigned>(r.w),
                             static_cast<unsigned>(r.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    XMapRaised(m_x, w);
    return w;
  }

  ScreenPoint origin(Window window) {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(m_x, window, DefaultRootWindow(m_x), 0, 0, &x, &y, &child);
    return {x, y};
  }
  bool wait_for_origin(Window window, ScreenPoint want) {
    return testing::eventually([&] { return origin(window) == want; });
  }

  // The presses the test's windows got since the last look: "below x,y", "board x,y", ...
  std::vector<std::string> presses() {
    XSync(m_x, False);
    std::vector<std::string> out;
    while (XPending(m_x) > 0) {
      XEvent event;
      XNextEvent(m_x, &event);
      if (event.type != ButtonPress) continue;
      const char* who = event.xbutton.window == m_below ? "below" : event.xbutton.window == m_board ? "board" : "notch";
      out.push_back(std::string(who) + " " + std::to_string(event.xbutton.button));
    }
    return out;
  }

  // A click that reaches the window below; every press made before it has been decided then.
  void fence() {
    watch.set_pointer({1200, 700});
    ASSERT_TRUE(m_desktop->xdotool({"mousemove", "1200", "700", "click", "3"}).ok());
    const bool arrived = testing::eventually([&] {
      auto got = presses();
      m_presses.insert(m_presses.end(), got.begin(), got.end());
      return !got.empty() && got.back() == "below 3";
    });
    if (!arrived) FAIL() << "the click below never arrived: the pointer is stuck; presses: " << ::testing::PrintToString(m_presses);
  }

  // The presses the test windows got before the fence, the fence's own left out.
  std::vector<std::string> presses_before_fence() {
    ADD_FAILURE_IF_NOT_FENCED();
    std::vector<std::string> out(m_presses.begin(), m_presses.end() - 1);
    m_presses.clear();
    return out;
  }
  void ADD_FAILURE_IF_NOT_FENCED() {
    if (m_presses.empty() || m_presses.back() != "below 3") ADD_FAILURE() << "no fence";
  }

  void click(const std::vector<std::string>& xdotool_args, ScreenPoint seen) {
    watch.set_pointer(seen);
    ASSERT_TRUE(m_desktop->xdotool(xdotool_args).ok());
  }

  std::unique_ptr<testing::XDesktop> m_desktop;
  Display* m_x = nullptr;
  Window m_below = 0, m_board = 0, m_notch = 0;
  std::vector<std::string> m_presses;

  testing::CaptureLogger log;
  testing::FakeClock clock;
  NotchShared shared;
  NotchClock notch_clock{clock};
  NotchState state{notch_clock};
  WatchValues watch;
  testing::RecordedSurfaceEvents events;
  std::optional<NotchWorkers> workers;
};

TEST_F(X11NotchHookTest, AClickOnAHitAreaIsTheBarsAndTheWindowBelowGetsNothing) {
  click({"mousemove", "120", "10", "click", "1"}, {120, 10});
  EXPECT_EQ(testing::event_lines(events.wait_for(2)), (std::vector<std::string>{
                                     R"(main notch://input {"kind":"down","button":1,"x":20.0,"y":10.0,"delta":0})",
                                     R"(main notch://input {"kind":"up","button":1,"x":20.0,"y":10.0,"delta":0})"}));
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{});
}

TEST_F(X11NotchHookTest, AClickOnTheBarOutsideItsHitAreasReachesTheWindowBelow) {
  click({"mousemove", "300", "10", "click", "1"}, {300, 10});
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{"below 1"});
  EXPECT_TRUE(events.take().empty());
}

TEST_F(X11NotchHookTest, TheMiddleButtonIsSwallowedSilentlyAndTheWheelGivesItsSteps) {
  click({"mousemove", "120", "10", "click", "2"}, {120, 10});
  click({"click", "4"}, {120, 10});
  click({"click", "5"}, {120, 10});
  EXPECT_EQ(testing::event_lines(events.wait_for(2)), (std::vector<std::string>{
                                     R"(main notch://input {"kind":"wheel","button":0,"x":20.0,"y":10.0,"delta":120})",
                                     R"(main notch://input {"kind":"wheel","button":0,"x":20.0,"y":10.0,"delta":-120})"}));
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{});
}

TEST_F(X11NotchHookTest, APressOnTheBarReleasedFarAwayStillEndsOnTheBar) {
  click({"mousemove", "120", "10", "mousedown", "1"}, {120, 10});
  // Raw input sees the button held, whoever gets the events.
  auto raw_mask_becomes = [this](std::uint8_t mask) {
    return testing::eventually([&] { return shared.buttons.raw_button_mask.load() == mask; });
  };
  EXPECT_TRUE(raw_mask_becomes(kLeftButton));
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", "900", "600", "mouseup", "1"}).ok());
  EXPECT_TRUE(raw_mask_becomes(0));
  EXPECT_EQ(testing::event_lines(events.wait_for(2)), (std::vector<std::string>{
                                     R"(main notch://input {"kind":"down","button":1,"x":20.0,"y":10.0,"delta":0})",
                                     R"(main notch://input {"kind":"up","button":1,"x":800.0,"y":600.0,"delta":0})"}));
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{});
}

TEST_F(X11NotchHookTest, AFloatingWindowsPressGoesToItsPageAndArmsADragThatMovesIt) {
  const NativeWindow board{m_board};
  watch.set_window_under_pointer({board, {650, 350}});
  click({"mousemove", "650", "350", "mousedown", "1"}, {650, 350});
  auto down = testing::event_lines(events.wait_for(1));
  ASSERT_EQ(down, (std::vector<std::string>{
                      R"(board float://input {"kind":"down","button":0,"x":50.0,"y":50.0,"sx":650.0,"sy":350.0,"id":1})"}));
  // The page saw the press on its drag handle and arms the move (on a connection of its own, as
  // the commands have).
  auto commands_desk = platform::create_x11_desktop();
  ASSERT_TRUE(commands_desk) << commands_desk.error().message();
  ASSERT_TRUE(float_move_start(**commands_desk, shared, board, 1));
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", "700", "420"}).ok());
  // The window follows the pointer with the grabbed point under it.
  ASSERT_TRUE(wait_for_origin(m_board, {650, 370})) << "the board is at " << origin(m_board).x << ","
                                                     << origin(m_board).y;
  ASSERT_TRUE(m_desktop->xdotool({"mouseup", "1"}).ok());
  auto up = testing::event_lines(events.wait_for(1));
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up.back(), R"(board float://input {"kind":"up","button":0,"x":50.0,"y":50.0,"sx":700.0,"sy":420.0,"id":1})");
  // Released: the drag is over, a move without the button moves nothing.
  ASSERT_TRUE(m_desktop->xdotool({"mousemove", "720", "440"}).ok());
  EXPECT_EQ(origin(m_board).x, 650);
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{}) << "the board's own page gets its presses";
}

TEST_F(X11NotchHookTest, AfterTheHookEndsEveryClickReachesItsWindowAgain) {
  workers->stop();
  click({"mousemove", "120", "10", "click", "1"}, {120, 10});
  fence();
  EXPECT_EQ(presses_before_fence(), std::vector<std::string>{"below 1"});
  EXPECT_TRUE(events.take().empty());
}

}  // namespace
}  // namespace lumo::surfaces
