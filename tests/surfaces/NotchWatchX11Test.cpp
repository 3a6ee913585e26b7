// The taskbar watch on a real X11 desktop (Xvfb, openbox, tint2): the bar placed against the panel
// at each edge and size as xwininfo reads it, "notch://placed" once per change and never while
// nothing changes, the second monitor from its own origin, a full-screen window hiding the bar on
// its monitor only, and a raised auto-hiding panel making it quiet.
#include "surfaces/NotchWatch.h"
#include "Eventually.h"

#include "base/JsonTree.h"
#include "platform/Desktop.h"
#include "surfaces/Bubble.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShape.h"
#include "surfaces/SurfaceEvents.h"

#include "CaptureLogger.h"
#include "RecordedSurfaceEvents.h"
#include "XDesktop.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <thread>

namespace lumo::surfaces {
namespace {

using records::Edge;
using records::R;

records::Want x11_want(Edge edge, double pos, double w, double h, std::optional<std::string> monitor = {}) {
  records::Want wanted;
  wanted.edge = edge;
  wanted.pos = pos;
  wanted.w = w;
  wanted.h = h;
  wanted.monitor = std::move(monitor);
  return wanted;
}

class NotchWatchX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::XDesktop::start();
    if (!started) GTEST_SKIP() << "no X11 desktop here: " << started.error().message();
    x = std::move(*started);
    testing::TestWindow bar;
    bar.rect = {10, 10, 50, 20};
    bar.title = "notch";
    bar.cls = "LumoNotch";
    bar.rgb = 0x202020;
    // The bar keeps its own place: the window manager neither frames nor moves it.
    bar.override_redirect = true;
    auto window = x->open_window(bar);
    ASSERT_TRUE(window) << window.error().message();
    notch = platform::NativeWindow{*window};
    shared.notch_window.store(notch);
  }

  void TearDown() override {
    if (loop.joinable()) {
      watch.stop();
      loop.join();
    }
  }

  void start_watch() {
    loop = std::thread([this] { watch.run(); });
  }

  // The window's rectangle as xwininfo reads it.
  std::optional<R> bar_rect() {
    const std::string out = x->xwininfo({"-id", std::to_string(notch.id)}).out;
    auto number = [&](std::string_view label) -> std::optional<int> {
      const std::size_t at = out.find(label);
      if (at == std::string::npos) return std::nullopt;
      const std::size_t colon = out.find(':', at);
      if (colon == std::string::npos) return std::nullopt;
      std::size_t start = out.find_first_not_of(' ', colon + 1);
      if (start == std::string::npos) return std::nullopt;
      int value = 0;
      const auto [end, ec] = std::from_chars(out.data() + start, out.data() + out.size(), value);
      if (ec != std::errc()) return std::nullopt;
      return value;
    };
    auto ax = number("Absolute upper-left X");
    auto ay = number("Absolute upper-left Y");
    auto w = number("Width");
    auto h = number("Height");
    if (!ax || !ay || !w || !h) return std::nullopt;
    return R{*ax, *ay, *w, *h};
  }

  // Waits until the bar's rectangle is `expected`; the last one read otherwise.
  bool bar_comes_to(const R& expected) {
    return x->wait_until([&] { return bar_rect() == expected; }, lumo::testing::kEventuallyLimit);
  }

  bool suppress_sent(const std::string& payload) {
    return x->wait_until([&] {
      for (const std::string& sent : events.take("notch://suppress"))
        if (sent == payload) return true;
      return false;
    });
  }

  std::unique_ptr<testing::XDesktop> x;
  platform::NativeWindow notch;
  base::Clock& clock = base::Clock::system();
  NotchClock notch_clock{clock};
  NotchState state{notch_clock};
  NotchShared shared;
  WatchValues values;
  testing::RecordedSurfaceEvents events;
  NoBubbleFollow bubble;
  testing::CaptureLogger log;
  NoNotchShapeFollow shape;
  NotchPlaceParts parts{state, shared, bubble, events, shape};
  NotchWatch watch{{parts, values, [] { return platform::create_x11_desktop(); }, log}};
  std::thread loop;
};

TEST_F(NotchWatchX11Test, TheBarSitsAgainstThePanelAtEveryEdgeAndSize) {
  struct Case {
    Edge edge;
    int size;
    R expected;  // on the 1280 x 800 screen, a 400 x 40 bar (40 x 300 at the sides), centred
  };
  const Case cases[] = {
      {Edge::Bottom, 30, {440, 800 - 30 - 40, 400, 40}}, {Edge::Bottom, 48, {440, 800 - 48 - 40, 400, 40}},
      {Edge::Top, 30, {440, 30, 400, 40}},               {Edge::Top, 48, {440, 48, 400, 40}},
      {Edge::Left, 30, {30, 250, 40, 300}},              {Edge::Left, 48, {48, 250, 40, 300}},
      {Edge::Right, 30, {1280 - 30 - 40, 250, 40, 300}}, {Edge::Right, 48, {1280 - 48 - 40, 250, 40, 300}},
  };
  bool started = false;
  for (const Case& c : cases) {
    const std::string name = fmt::format("{} {}", records::edge_name(c.edge), c.size);
    // The want first, then the panel: the watch re-fits the kept want on its own after the
    // panel's change (a wake alone places nothing); the first time it starts with it.
    const bool across = c.edge == Edge::Left || c.edge == Edge::Right;
    state.remember_notch_want(x11_want(c.edge, 0.5, across ? 40 : 400, across ? 300 : 40));
    ASSERT_TRUE(x->set_panel(testing::PanelSpec{c.edge, c.size, false})) << name;
    if (!started) {
      start_watch();
      started = true;
    } else {
      watch.wake();
    }
    EXPECT_TRUE(bar_comes_to(c.expected)) << name;
    ASSERT_TRUE(x->wait_until([&] { return !events.take("notch://placed").empty(); })) << name;
    auto shot = x->screenshot(testing::XDesktop::screenshot_folder() / fmt::format("notch-{}-{}.png",
                                                                                   records::edge_name(c.edge), c.size));
    (void)shot;  // best effort: a picture to look at, not part of the check
  }
  // Nothing changes: no further placement is told.
  EXPECT_FALSE(x->wait_until([&] { return !events.take("notch://placed").empty(); }, std::chrono::seconds(2)));
}

TEST_F(NotchWatchX11Test, ThePanelMovingIsToldOnceAndTheSecondMonitorPlacesFromItsOrigin) {
  ASSERT_TRUE(x->set_panel(testing::PanelSpec{Edge::Bottom, 30, false}));
  state.remember_notch_want(x11_want(Edge::Bottom, 0.5, 400, 40));
  start_watch();
  ASSERT_TRUE(bar_comes_to({440, 730, 400, 40}));
  ASSERT_TRUE(x->wait_until([&] { return !events.take("notch://placed").empty(); }));

  // The panel grows (tint2 may pass through a state without its room on the way, which is a
  // placement of its own): the bar follows, the last placement told is where it sits, and once
  // the desktop is still nothing more is told.
  ASSERT_TRUE(x->set_panel(testing::PanelSpec{Edge::Bottom, 60, false}));
  EXPECT_TRUE(bar_comes_to({440, 700, 400, 40}));
  std::string last;
  EXPECT_TRUE(x->wait_until([&] {
    for (std::string& sent : events.take("notch://placed")) last = std::move(sent);
    return last == base::compact_json(notch_rect(*state.placed()));
  }));
  EXPECT_EQ(state.placed()->y, 700);
  EXPECT_FALSE(x->wait_until([&] { return !events.take("notch://placed").empty(); }, std::chrono::seconds(2)));

  // Two monitors: the bar wanted on the right one sits on it, from its own origin.
  ASSERT_TRUE(x->split_monitors(640));
  state.remember_notch_want(x11_want(Edge::Top, 0.5, 200, 40, "right"));
  watch.wake();
  EXPECT_TRUE(bar_comes_to({640 + 220, 0, 200, 40}));
  const auto placed = state.placed();
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->monitor, "right");
  EXPECT_EQ(placed->monitor_rect, (R{640, 0, 640, 800}));
}

TEST_F(NotchWatchX11Test, AFullScreenWindowOnTheBarsMonitorHidesIt) {
  ASSERT_TRUE(x->set_panel(testing::PanelSpec{Edge::Bottom, 30, false}));
  ASSERT_TRUE(x->split_monitors(640));
  state.remember_notch_want(x11_want(Edge::Bottom, 0.5, 200, 40, "left"));
  start_watch();
  ASSERT_TRUE(x->wait_until([&] { return state.placed().has_value(); }));

  testing::TestWindow player;
  player.rect = {100, 100, 300, 200};
  player.title = "player";
  player.cls = "Player";
  auto window = x->open_window(player);
  ASSERT_TRUE(window);
  const std::string id = fmt::format("0x{:x}", *window);
  (void)x->wmctrl({"-i", "-a", id});
  (void)x->wmctrl({"-i", "-r", id, "-b", "add,fullscreen"});
  EXPECT_TRUE(suppress_sent(R"({"hidden":true,"quiet":false})"));
  EXPECT_TRUE(values.suppressed());

  // Leaving full screen shows the bar again.
  (void)x->wmctrl({"-i", "-r", id, "-b", "remove,fullscreen"});
  EXPECT_TRUE(suppress_sent(R"({"hidden":false,"quiet":false})"));
  EXPECT_FALSE(values.suppressed());

  // Full screen on the other monitor leaves the bar alone.
  (void)x->xdotool({"windowmove", std::to_string(*window), "800", "100"});
  ASSERT_TRUE(x->wait_until([&] {
    auto out = x->xwininfo({"-id", std::to_string(*window)});
    return out.out.find("Absolute upper-left X:  8") != std::string::npos;
  }));
  (void)x->wmctrl({"-i", "-r", id, "-b", "add,fullscreen"});
  EXPECT_FALSE(x->wait_until([&] { return !events.take("notch://suppress").empty(); }, std::chrono::seconds(2)));
  EXPECT_FALSE(values.suppressed());
}

TEST_F(NotchWatchX11Test, ARaisedAutoHidingPanelMakesTheBarQuiet) {
  ASSERT_TRUE(x->set_panel(testing::PanelSpec{Edge::Bottom, 30, true}));
  state.remember_notch_want(x11_want(Edge::Bottom, 0.5, 400, 40));
  start_watch();
  ASSERT_TRUE(x->wait_until([&] { return state.placed().has_value(); }));
  // The pointer at the screen's bottom edge brings the panel out over the bar's monitor.
  (void)x->xdotool({"mousemove", "100", "799"});
  EXPECT_TRUE(suppress_sent(R"({"hidden":false,"quiet":true})"));
  (void)x->xdotool({"mousemove", "640", "300"});
  EXPECT_TRUE(suppress_sent(R"({"hidden":false,"quiet":false})"));
}

}  // namespace
}  // namespace lumo::surfaces
