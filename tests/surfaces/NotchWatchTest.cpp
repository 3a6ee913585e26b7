// The notch bar's placement and the taskbar watch on the desk simulator: the window moved and the
// front end told once per change, the bar hidden behind a full-screen window on its monitor, a
// raised auto-hiding panel, hover and pointer events, covering windows, lost releases, floating
// windows, the foreground rule and the watch's sleep while nothing changes.
#include "surfaces/NotchWatch.h"

#include "surfaces/Bubble.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShape.h"
#include "surfaces/SurfaceEvents.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "FakeDesk.h"
#include "RecordedSurfaceEvents.h"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace lumo::surfaces {
namespace {

using platform::DeskChange;
using records::Edge;
using records::R;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Sent = testing::SentEvent;

// Stands in for the bubble and counts how often it is told to follow. The count is atomic because
// some tests run the watch on its own thread.
class CountingBubble final : public BubbleFollow {
 public:
  void follow_notch_with_bubble() override { ++follows; }
  std::atomic<int> follows{0};
};

// These numbers turn up in the recorded desktop actions: "rect 42 760,1000 400x40" is the notch
// window being placed.
constexpr platform::NativeWindow kNotch{42};
constexpr platform::NativeWindow kBubble{43};
constexpr platform::NativeWindow kApp{50};
constexpr platform::NativeWindow kBoard{60};

testing::FakeDesk::Window desk_window(platform::NativeWindow id, R rect, std::string cls = {}, bool visible = true) {
  testing::FakeDesk::Window w;
  w.id = id;
  w.rect = rect;
  w.cls = std::move(cls);
  w.visible = visible;
  return w;
}

records::Want bar_want(Edge edge, double pos, double w, double h) {
  records::Want wanted;
  wanted.edge = edge;
  wanted.pos = pos;
  wanted.w = w;
  wanted.h = h;
  return wanted;
}

class NotchWatchTest : public ::testing::Test {
 protected:
  // Windows are listed from the top down: the bar, then the hidden bubble, then the application.
  // Tests change the stacking by where they insert into this list.
  NotchWatchTest() {
    desk.update(
        [](testing::FakeDesk::Scene& scene) {
          scene.monitors = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
                            {"HDMI-1", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0, false}};
          // Starts as a 10 x 10 square at the origin, so the first placement has to move it.
          testing::FakeDesk::Window notch = desk_window(kNotch, {0, 0, 10, 10});
          notch.state.above = true;
          testing::FakeDesk::Window bubble = desk_window(kBubble, {0, 0, 10, 10}, {}, false);
          bubble.state.above = true;
          scene.windows = {notch, bubble, desk_window(kApp, {100, 100, 800, 600}, "gedit")};
          // Well away from the bar, which place_bottom puts at 760..1160 by 1000..1040, so tests
          // start without a hover.
          scene.pointer = platform::Point{1500, 500};
        },
        DeskChange::Nothing);
    // place_notch and the watch take the window from here; storing an empty one leaves the bar
    // without a window.
    shared.notch_window.store(kNotch);
    shared.bubble_window.store(kBubble);
    (void)shared.open_input();
  }

  // Wants the bar at the bottom centre, 400 x 40, and places it once; forgets what that sent.
  NotchPlacement place_bottom() {
    // The wanted placement must be remembered before place_notch is called, which otherwise does
    // nothing.
    state.remember_notch_want(bar_want(Edge::Bottom, 0.5, 400, 40));
    auto placed = place_notch(desk, parts, false);
    EXPECT_TRUE(placed);
    events.take();
    desk.take_actions();
    return *placed;
  }

  void pointer_at(std::int32_t x, std::int32_t y) {
    desk.update([&](testing::FakeDesk::Scene& scene) { scene.pointer = platform::Point{x, y}; },
                DeskChange::Pointer);
  }

  // Edits the scene and reports it as a change of windows; pointer, panel and monitor changes are
  // reported under their own kinds.
  void edit(const std::function<void(testing::FakeDesk::Scene&)>& f) { desk.update(f, DeskChange::Windows); }

  // Null when the window is not in the scene. The pointer leads into the scene's vector and dies
  // when that is erased from or inserted into, which is why tests that restack a window copy it
  // first.
  static testing::FakeDesk::Window* find(testing::FakeDesk::Scene& scene, platform::NativeWindow id) {
    for (auto& w : scene.windows)
      if (w.id == id) return &w;
    return nullptr;
  }

  // The order of these members matters: they are built from top to bottom, and the state, the
  // parts and the watch are made from those above them.
  testing::FakeClock clock;
  testing::FakeDesk desk{clock};
  NotchClock notch_clock{clock};
  NotchState state{notch_clock};
  NotchShared shared;
  WatchValues values;
  testing::RecordedSurfaceEvents events;
  CountingBubble bubble;
  testing::CaptureLogger log;
  NoNotchShapeFollow shape;
  NotchPlaceParts parts{state, shared, bubble, events, shape};
  NotchWatch watch{{parts, values, nullptr, log}};
};

TEST_F(NotchWatchTest, PlacementMovesTheWindowAndTellsOncePerChange) {
  state.remember_notch_want(bar_want(Edge::Bottom, 0.5, 400, 40));
  ASSERT_TRUE(place_notch(desk, parts, false));
  // 960 less half of 400, and 1040 less 40, in physical pixels.
  EXPECT_THAT(desk.take_actions(), ElementsAre("rect 42 760,1000 400x40"));
  EXPECT_THAT(events.take(),
              ElementsAre(Sent{"main", "notch://placed",
                               R"({"anchor":200.0,"w":400.0,"h":40.0,"edge":"bottom","monitor":"DP-1",)"
                               R"("monitor_rect":{"x":0,"y":0,"w":1920,"h":1080},"scale":1.0})"}));
  // The bubble is told to follow whenever the placement is told: once here, once more for the
  // forced call below, and not at all when nothing changed.
  EXPECT_EQ(bubble.follows, 1);

  // Nothing changed: no move, no event, no follow; forced: the event again, still no move.
  ASSERT_TRUE(place_notch(desk, parts, false));
  EXPECT_THAT(desk.take_actions(), IsEmpty());
  EXPECT_THAT(events.take(), IsEmpty());
  ASSERT_TRUE(place_notch(desk, parts, true));
  EXPECT_THAT(desk.take_actions(), IsEmpty());
  EXPECT_EQ(events.take_only("notch://placed").size(), 1u);
  EXPECT_EQ(bubble.follows, 2);

  // The panel grows: the work area shrinks and the bar moves with it, once.
  desk.update([](testing::FakeDesk::Scene& s) { s.monitors[0].work.h = 1000; }, DeskChange::Panels);
  ASSERT_TRUE(place_notch(desk, parts, false));
  // The work area is now 1000 high, so the bar's top is 1000 - 40 = 960.
  EXPECT_THAT(desk.take_actions(), ElementsAre("rect 42 760,960 400x40"));
  EXPECT_EQ(events.take_only("notch://placed").size(), 1u);
  ASSERT_TRUE(place_notch(desk, parts, false));
  EXPECT_THAT(events.take(), IsEmpty());

  // The second monitor, from its own origin.
  records::Want second = bar_want(Edge::Top, 0.5, 400, 40);
  second.monitor = "HDMI-1";
  state.remember_notch_want(second);
  ASSERT_TRUE(place_notch(desk, parts, false));
  // 1920 + 640 - 200 = 2360. Both monitors have scale 1 here, so one action is enough; with
  // differing scales a separate move comes first.
  EXPECT_THAT(desk.take_actions(), ElementsAre("rect 42 2360,0 400x40"));
}

TEST_F(NotchWatchTest, PlacementWithoutWantOrMonitorDoesNothing) {
  // Forcing repeats a placement but does not make one up: without a wanted placement, and below
  // without a monitor, nothing is stored, moved or told.
  EXPECT_FALSE(place_notch(desk, parts, true));
  state.remember_notch_want(bar_want(Edge::Top, 0.5, 400, 40));
  desk.update([](testing::FakeDesk::Scene& s) { s.monitors.clear(); }, DeskChange::Monitors);
  EXPECT_FALSE(place_notch(desk, parts, true));
  EXPECT_FALSE(state.placed());
  EXPECT_THAT(desk.take_actions(), IsEmpty());
  EXPECT_THAT(events.take(), IsEmpty());
  // Without the notch window the placement is still computed, kept and told.
  desk.update([](testing::FakeDesk::Scene& s) { s.monitors = {{"DP-1", {0, 0, 800, 600}, {0, 0, 800, 600}}}; },
              DeskChange::Monitors);
  // An empty handle stands for a bar window that does not exist.
  shared.notch_window.store({});
  EXPECT_TRUE(place_notch(desk, parts, false));
  EXPECT_THAT(desk.take_actions(), IsEmpty());
  EXPECT_EQ(events.take_only("notch://placed").size(), 1u);
}

TEST_F(NotchWatchTest, CrossingToAnotherScaleMovesFirstThenSizes) {
  desk.update([](testing::FakeDesk::Scene& s) { s.monitors[1].scale = 1.5; }, DeskChange::Monitors);
  records::Want second = bar_want(Edge::Top, 0, 400, 40);
  second.monitor = "HDMI-1";
  state.remember_notch_want(second);
  ASSERT_TRUE(place_notch(desk, parts, false));
  // The window is first moved at its old size and then given the size for the new scale, 400 x 1.5
  // = 600 by 40 x 1.5 = 60.
  EXPECT_THAT(desk.take_actions(), ElementsAre("move 42 1920,0", "rect 42 1920,0 600x60"));
  // The two steps follow each other directly, with no sleep on the clock between them.
  EXPECT_EQ(clock.slept(), std::chrono::nanoseconds(0));
}

TEST_F(NotchWatchTest, FullScreenOnTheBarsMonitorHidesIt) {
  place_bottom();
  struct Case {
    const char* name;
    R rect;
    bool fullscreen;
    bool maximized;
    platform::WindowKind kind;
    bool hidden;
  };
  // A window hides the bar if it is full screen on the bar's monitor, or if it covers that monitor
  // without being maximized: the borderless one spans -5..1925 by -5..1085. Maximized windows, the
  // desktop and panels do not hide it, even when they cover the whole monitor.
  const Case cases[] = {
      {"full-screen player", {0, 0, 1920, 1080}, true, false, platform::WindowKind::Normal, true},
      {"borderless window covering the monitor", {-5, -5, 1930, 1090}, false, false, platform::WindowKind::Normal,
       true},
      {"maximized window covering the monitor", {0, 0, 1920, 1080}, false, true, platform::WindowKind::Normal, false},
      {"ordinary window", {100, 100, 800, 600}, false, false, platform::WindowKind::Normal, false},
      {"full screen on the other monitor", {1920, 0, 1280, 1024}, true, false, platform::WindowKind::Normal, false},
      {"the desktop", {0, 0, 1920, 1080}, false, false, platform::WindowKind::Desktop, false},
      {"the panel", {0, 0, 1920, 1080}, true, false, platform::WindowKind::Dock, false},
  };
  for (const Case& c : cases) {
    // The same window is reshaped for each row and made the active one.
    edit([&](testing::FakeDesk::Scene& s) {
      auto* app = find(s, kApp);
      app->rect = c.rect;
      app->state.fullscreen = c.fullscreen;
      app->state.maximized = c.maximized;
      app->kind = c.kind;
      s.active = kApp;
    });
    (void)watch.pass(desk, true);
    EXPECT_EQ(values.suppressed(), c.hidden) << c.name;
    const std::vector<std::string> suppress = events.take_only("notch://suppress");
    if (c.hidden) {
      // Hiding the bar does not make it quiet; the two flags travel in one event but are decided
      // separately.
      EXPECT_THAT(suppress, ElementsAre(R"({"hidden":true,"quiet":false})")) << c.name;
      EXPECT_THAT(desk.take_actions(), ElementsAre("hide 42")) << c.name;
      // Closing it shows the bar again, on top, with the bubble following.
      const int follows = bubble.follows;
      // With no active window left, nothing covers the monitor any more.
      edit([&](testing::FakeDesk::Scene& s) { s.active = {}; });
      (void)watch.pass(desk, true);
      EXPECT_THAT(events.take_only("notch://suppress"), ElementsAre(R"({"hidden":false,"quiet":false})")) << c.name;
      // The order counts: the window is shown first and then put back on top, since others may
      // have been raised while it was hidden.
      EXPECT_THAT(desk.take_actions(), ElementsAre("show 42", "above 42 true", "raise 42")) << c.name;
      EXPECT_EQ(bubble.follows, follows + 1) << c.name;
    } else {
      EXPECT_THAT(suppress, IsEmpty()) << c.name;
      EXPECT_FALSE(values.suppressed()) << c.name;
    }
    // In rows that do not hide the bar, a newly active window can make the watch raise the bar
    // again. Those actions are dropped so that they do not show up in the next row.
    desk.take_actions();
  }
}

TEST_F(NotchWatchTest, RaisedAutoHidingPanelMakesTheBarQuiet) {
  place_bottom();
  struct Case {
    const char* name;
    R rect;
    bool autohide;
    bool quiet;
  };
  // A panel counts as raised once more than 4 pixels of it lie on the bar's monitor, in width as
  // well as in height. From x 1915 it reaches 1920 - 1915 = 5 pixels in and counts; from 1916 it
  // is 4 and does not. The strip of 4 pixels at the bottom is a panel that has slid away.
  const Case cases[] = {
      {"raised over the bar's monitor", {0, 1040, 1920, 40}, true, true},
      {"slid away: a 4 pixel strip", {0, 1076, 1920, 4}, true, false},
      {"raised, 5 pixels in", {1915, 1040, 100, 40}, true, true},
      {"4 pixels in", {1916, 1040, 100, 40}, true, false},
      {"on the other monitor", {1920, 984, 1280, 40}, true, false},
      {"a panel that keeps its room", {0, 1040, 1920, 40}, false, false},
  };
  // What the front end was last told. The event goes out only on a change, so the last two rows,
  // quiet like neither the raised panel nor each other's cause, send nothing after the fourth
  // row's false.
  bool sent_quiet = false;
  for (const Case& c : cases) {
    desk.update(
        [&](testing::FakeDesk::Scene& s) {
          platform::Panel panel;
          panel.window = {70};
          panel.rect = c.rect;
          panel.visible = true;
          panel.autohide = c.autohide;
          s.panels = {panel};
        },
        DeskChange::Panels);
    (void)watch.pass(desk, true);
    const std::vector<std::string> suppress = events.take_only("notch://suppress");
    if (c.quiet != sent_quiet) {
      EXPECT_THAT(suppress, ElementsAre(fmt::format(R"({{"hidden":false,"quiet":{}}})", c.quiet))) << c.name;
      sent_quiet = c.quiet;
    } else {
      EXPECT_THAT(suppress, IsEmpty()) << c.name;
    }
    // A raised panel makes the bar quiet but never hides it.
    EXPECT_FALSE(values.suppressed()) << c.name;
  }
}

TEST_F(NotchWatchTest, HoverAndPointerFollowTheAreasWhileTheyAreCurrent) {
  const NotchPlacement placed = place_bottom();
  (void)state.replace_areas({{100, 0, 200, 40}}, {}, {});
  // Far away: nothing hovers, the slow pace, the zone around the areas grown by 150.
  EXPECT_EQ(watch.pass(desk, true), std::chrono::milliseconds(100));
  EXPECT_THAT(events.take_only("notch://hover"), IsEmpty());
  // The areas are relative to the bar, so the zone starts at 760 + 100 - 150 = 710 by 1000 - 150 =
  // 850 and measures 500 x 340.
  EXPECT_EQ(values.proximity_zone(), (R{placed.x + 100 - 150, placed.y - 150, 200 + 300, 40 + 300}));
  EXPECT_FALSE(values.near());

  pointer_at(placed.x + 150, placed.y + 10);
  // Inside the zone the watch asks for its next pass after 15 ms instead of 100.
  EXPECT_EQ(watch.pass(desk, false), std::chrono::milliseconds(15));
  EXPECT_TRUE(values.near());
  // Hover goes out before the first position. The screen and monitor fields stay zero and empty
  // here; they are filled while a press on the bar is held.
  EXPECT_THAT(events.take(), ElementsAre(Sent{"main", "notch://hover", "true"},
                                         Sent{"main", "notch://pointer",
                                              R"({"x":150.0,"y":10.0,"sx":0.0,"sy":0.0,"sw":0.0,"sh":0.0,)"
                                              R"("mon":"","mr":{"x":0,"y":0,"w":0,"h":0}})"}));
  // The same position sends nothing; a move sends the pointer again.
  (void)watch.pass(desk, false);
  EXPECT_THAT(events.take(), IsEmpty());
  pointer_at(placed.x + 151, placed.y + 10);
  (void)watch.pass(desk, false);
  EXPECT_EQ(events.take_only("notch://pointer").size(), 1u);

  // No sign of life for 2 seconds: inactive, hover false, then no pointer events.
  clock.advance(std::chrono::seconds(2));
  pointer_at(placed.x + 152, placed.y + 10);
  (void)watch.pass(desk, false);
  // The pointer moved too, yet no position is sent: stale areas end the hover and silence the
  // pointer events in the same pass.
  EXPECT_THAT(events.take(), ElementsAre(Sent{"main", "notch://hover", "false"}));
  // The next sign of life makes them current again: hover and one pointer event.
  EXPECT_TRUE(state.note_alive());
  (void)watch.pass(desk, false);
  EXPECT_EQ(events.take_only("notch://pointer").size(), 1u);

  // Another application's window above the bar at the pointer covers it: inactive.
  edit([&](testing::FakeDesk::Scene& s) {
    auto app = *find(s, kApp);
    std::erase_if(s.windows, [](const auto& w) { return w.id == kApp; });
    // Spans 900..1080, and so the whole bar at 1000..1040. Its place at the front of the list is
    // what puts it above the bar.
    app.rect = {0, 900, 1920, 180};
    s.windows.insert(s.windows.begin(), app);
  });
  (void)watch.pass(desk, false);
  // The areas are still current at this point, so the hover ends because of the covering window
  // alone.
  EXPECT_TRUE(values.covered());
  EXPECT_THAT(events.take(), ElementsAre(Sent{"main", "notch://hover", "false"}));
}

TEST_F(NotchWatchTest, CoveredSkipsClickThroughAndCloakedWindows) {
  place_bottom();
  struct Case {
    const char* name;
    bool visible, click_through, cloaked, above_bar;
    bool covered;
  };
  // Covering takes a window above the bar that is visible, not cloaked and not click-through. Each
  // row after the first breaks one of these conditions.
  const Case cases[] = {
      {"an ordinary window above", true, false, false, true, true},
      {"a click-through window above", true, true, false, true, false},
      {"a cloaked window above", true, false, true, true, false},
      {"a hidden window above", false, false, false, true, false},
      {"a window below the bar", true, false, false, false, false},
  };
  // The middle of the bar. No areas have been reported in this test, so covering is found without
  // them.
  pointer_at(960, 1020);
  for (const Case& c : cases) {
    edit([&](testing::FakeDesk::Scene& s) {
      auto app = *find(s, kApp);
      std::erase_if(s.windows, [](const auto& w) { return w.id == kApp; });
      app.rect = {0, 0, 1920, 1080};
      app.visible = c.visible;
      app.click_through = c.click_through;
      app.cloaked = c.cloaked;
      // Front of the list means above the bar, the end means below everything.
      s.windows.insert(c.above_bar ? s.windows.begin() : s.windows.end(), app);
    });
    (void)watch.pass(desk, false);
    EXPECT_EQ(values.covered(), c.covered) << c.name;
  }
}

TEST_F(NotchWatchTest, HeldBarPressKeepsHoverAndTellsTheMonitor) {
  const NotchPlacement placed = place_bottom();
  (void)state.replace_areas({{100, 0, 200, 40}}, {}, {});
  // Records a left press that belongs to the bar, as though the button had gone down on it and
  // were still held.
  shared.buttons.with([](PointerButtonTable& table) {
    (void)record_button_press(table, kLeftButton, PressOwner{PressOwnerKind::Bar, {}}, ScreenPoint{0, 0});
  });
  // 80 pixels into the second monitor, whose origin is at 1920, hence sx 80 and sy 100. Relative
  // to the bar at 760,1000 the position is 1240,-900: during a drag it may be negative or far past
  // the bar's size.
  pointer_at(2000, 100);  // off the bar, on the second monitor
  // The fast pace holds although the pointer is far from the zone, because a press on the bar is
  // still held.
  EXPECT_EQ(watch.pass(desk, true), std::chrono::milliseconds(15));
  EXPECT_THAT(events.take(),
              ElementsAre(Sent{"main", "notch://hover", "true"},
                          Sent{"main", "notch://pointer",
                               fmt::format(R"({{"x":{}.0,"y":{}.0,"sx":80.0,"sy":100.0,"sw":1280.0,"sh":1024.0,)"
                                           R"("mon":"HDMI-1","mr":{{"x":1920,"y":0,"w":1280,"h":1024}}}})",
                                           2000 - placed.x, 100 - placed.y)}));
}

TEST_F(NotchWatchTest, LostReleasesAreCancelledAfterRawInputSawThem) {
  place_bottom();
  // Three presses with two owners: the bar has the left button, and the board has both the right
  // and the middle one.
  shared.buttons.with([](PointerButtonTable& table) {
    (void)record_button_press(table, kLeftButton, PressOwner{PressOwnerKind::Bar, {}}, ScreenPoint{0, 0});
    (void)record_button_press(table, kRightButton, PressOwner{PressOwnerKind::Float, kBoard}, ScreenPoint{0, 0});
    (void)record_button_press(table, kMiddleButton, PressOwner{PressOwnerKind::Float, kBoard}, ScreenPoint{0, 0});
  });
  const std::uint64_t released = notch_clock.now_stamp();
  shared.buttons.with([&](PointerButtonTable& table) {
    // Marks all three buttons as seen released by raw input at the time of the presses, while the
    // table still has them pending.
    for (int i = 0; i < 3; ++i) table.raw[i] = RawTransition{true, released};
  });
  // Not yet 250 ms: still pending, near for the fast pace.
  clock.advance(std::chrono::milliseconds(249));
  // The wait leaves the ordinary release time to arrive; cancelling earlier could end a press that
  // is about to finish normally.
  EXPECT_EQ(watch.pass(desk, false), std::chrono::milliseconds(15));
  EXPECT_FALSE(shared.input().try_recv());
  clock.advance(std::chrono::milliseconds(1));
  (void)watch.pass(desk, false);
  // At exactly 250 ms the cancels go out, the bar's first.
  auto first = shared.input().try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<NotchCancel>(*first));
  auto second = shared.input().try_recv();
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<FloatCancel>(*second));
  EXPECT_EQ(std::get<FloatCancel>(*second).window, kBoard);
  // Two lost buttons on the same floating window make one cancel, not two.
  EXPECT_FALSE(shared.input().try_recv());
  // The presses leave the table along with the cancels, so a later pass does not cancel them
  // again.
  EXPECT_EQ(shared.buttons.with([](PointerButtonTable& table) { return table.pending; }), 0);
}

TEST_F(NotchWatchTest, FloatingWindowsAreRefreshedDroppedAndFoundUnderThePointer) {
  place_bottom();
  edit([](testing::FakeDesk::Scene& s) {
    // Places the board below the bar and the bubble but above the application, which also lies
    // under the pointer at 350,250. Stacking therefore decides which of the two is found.
    s.windows.insert(s.windows.begin() + 2, desk_window(kBoard, {300, 200, 400, 300}));
  });
  shared.float_windows.register_window({"board", kBoard});
  // No window 61 exists in the scene, so the pass has to drop this entry from the list.
  shared.float_windows.register_window({"progress", {61}});  // closed already
  pointer_at(350, 250);
  EXPECT_EQ(watch.pass(desk, true), std::chrono::milliseconds(15));
  const std::vector<FloatWindow> list = shared.float_windows.snapshot();
  ASSERT_EQ(list.size(), 1u);
  // The entry was registered without a rectangle; the pass filled it in from the desktop.
  EXPECT_EQ(list[0].x, 300);
  EXPECT_EQ(list[0].width, 400);
  EXPECT_EQ(values.float_rects(), (std::vector<R>{{300, 200, 400, 300}}));
  EXPECT_EQ(values.window_under_pointer().window, kBoard);

  // A window above the board at the pointer is the window under it.
  edit([](testing::FakeDesk::Scene& s) {
    auto app = *find(s, kApp);
    std::erase_if(s.windows, [](const auto& w) { return w.id == kApp; });
    // Spans 340..390 by 240..290, so it contains the pointer. It is no registered floating window
    // and is reported all the same, which shows that the topmost window counts and not just the
    // list.
    app.rect = {340, 240, 50, 50};
    s.windows.insert(s.windows.begin(), app);
  });
  (void)watch.pass(desk, false);
  EXPECT_EQ(values.window_under_pointer().window, kApp);
  pointer_at(1500, 500);
  // Away from the board and the application no window is reported, and the pace falls back to the
  // slow one.
  EXPECT_EQ(watch.pass(desk, false), std::chrono::milliseconds(100));
  EXPECT_FALSE(values.window_under_pointer().window);
}

TEST_F(NotchWatchTest, ForegroundWindowsPutTheBarBackOnTop) {
  // Class names are compared exactly: the lower-case spelling of an excluded name does not count
  // as excluded, and an empty name is allowed.
  const std::pair<std::string_view, bool> classes[] = {
      {"gedit", true},          {"MultitaskingViewFrame", false}, {"Progman", false},
      {"Shell_TrayWnd", false}, {"multitaskingviewframe", true},  {"", true},
  };
  for (const auto& [cls, yes] : classes) EXPECT_EQ(should_reassert_topmost(cls, false, false), yes) << cls;
  // Either flag alone is enough to refuse, even for an ordinary class.
  EXPECT_FALSE(should_reassert_topmost("gedit", true, false));
  EXPECT_FALSE(should_reassert_topmost("gedit", false, true));

  // The bubble starts hidden in this fixture; made visible, it is raised along with the bar.
  edit([](testing::FakeDesk::Scene& s) { find(s, kBubble)->visible = true; });
  desk.take_actions();
  notch_win_event_proc(desk, shared, values, kApp);
  // The bar is raised first and the bubble after it, so the bubble ends up above the bar.
  EXPECT_THAT(desk.take_actions(), ElementsAre("above 42 true", "raise 42", "above 43 true", "raise 43"));
  // Neither the bubble coming to the front nor a tool window may raise the bar; the one check
  // below covers both calls.
  notch_win_event_proc(desk, shared, values, kBubble);
  edit([](testing::FakeDesk::Scene& s) { find(s, kApp)->kind = platform::WindowKind::Tool; });
  notch_win_event_proc(desk, shared, values, kApp);
  EXPECT_THAT(desk.take_actions(), IsEmpty());
  edit([](testing::FakeDesk::Scene& s) { find(s, kApp)->kind = platform::WindowKind::Normal; });
  (void)values.swap_suppressed(true);
  notch_win_event_proc(desk, shared, values, kApp);
  EXPECT_THAT(desk.take_actions(), IsEmpty());

  // The watch notices a new active window on its next pass.
  (void)values.swap_suppressed(false);
  // Nothing calls notch_win_event_proc here: the pass itself compares the active window with the
  // one it saw before.
  edit([](testing::FakeDesk::Scene& s) { s.active = kApp; });
  (void)watch.pass(desk, false);
  EXPECT_THAT(desk.take_actions(), ElementsAre("above 42 true", "raise 42", "above 43 true", "raise 43"));
}

TEST_F(NotchWatchTest, TheLoopSleepsUntilSomethingChanges) {
  state.remember_notch_want(bar_want(Edge::Bottom, 0.5, 400, 40));
  std::thread loop([&] { watch.watch(desk); });
  // The first pass places the bar at once, then the watch sleeps on the desktop's wait.
  ASSERT_TRUE(testing::eventually([&] { return !events.take_only("notch://placed").empty(); }));
  // Waiting for the first sleep makes sure that the first pass is over, so the count below starts
  // from a resting watch.
  ASSERT_TRUE(testing::eventually([&] { return desk.waits() >= 1; }));
  const int waits = desk.waits();
  desk.take_actions();
  // Half an hour of fake time with nothing changing makes no pass and no new wait.
  clock.advance(std::chrono::minutes(30));
  // Expects the opposite of a wait: for 50 ms of real time the count must not rise, although the
  // fake clock has already jumped.
  EXPECT_FALSE(testing::eventually([&] { return desk.waits() > waits; }, std::chrono::milliseconds(50)));
  EXPECT_THAT(desk.take_actions(), IsEmpty());

  // A panel change: the placement is fitted again.
  desk.update([](testing::FakeDesk::Scene& s) { s.monitors[0].work.h = 1000; }, DeskChange::Panels);
  // The clock is moved on inside the poll, because the watch paces its passes on fake time and
  // would otherwise never reach the next one. The bar is the first window in the list, and its new
  // top is 1000 - 40 = 960.
  EXPECT_TRUE(testing::eventually([&] {
    clock.advance(std::chrono::milliseconds(10));
    return desk.scene().windows[0].rect == R{760, 960, 400, 40};
  }));

  // The hook's wake starts a pass at once: a held press is noticed without any desktop change.
  shared.buttons.with([](PointerButtonTable& table) {
    (void)record_button_press(table, kLeftButton, PressOwner{PressOwnerKind::Bar, {}}, ScreenPoint{0, 0});
  });
  // Recording the press changes nothing on the desktop, so without this wake the loop would sleep
  // on.
  shared.watch_wake.wake();
  EXPECT_TRUE(testing::eventually([&] { return values.near(); }));
  // Stopping has to come before the join, since a sleeping watch does not return by itself.
  watch.stop();
  loop.join();
}

TEST_F(NotchWatchTest, TheLoopFollowsAFarPointerAtThePaceButAHoverAtOnce) {
  // Placed before the thread starts, so the loop's first pass finds the bar in place already.
  const NotchPlacement placed = place_bottom();
  (void)state.replace_areas({{100, 0, 200, 40}}, {}, {});
  std::thread loop([&] { watch.watch(desk); });
  ASSERT_TRUE(testing::eventually([&] { return desk.waits() >= 1; }));
  // A move far from the bar: followed no sooner than 100 ms after the last pass.
  pointer_at(300, 300);
  // The fake clock stands still, so the pass for this move cannot be due yet, however long the
  // test waits in real time.
  EXPECT_FALSE(testing::eventually([&] { return values.pointer() == ScreenPoint{300, 300}; },
                                   std::chrono::milliseconds(50)));
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(testing::eventually([&] { return values.pointer() == ScreenPoint{300, 300}; }));
  // Onto the bar's hover area right after that pass: hover is sent without waiting for the pace.
  pointer_at(placed.x + 150, placed.y + 10);
  // The clock has not moved since the last pass, so a hover that had to wait for the pace would
  // never arrive here.
  EXPECT_TRUE(testing::eventually([&] { return !events.take_only("notch://hover").empty(); }));
  watch.stop();
  loop.join();
}

TEST_F(NotchWatchTest, APointerRestingOnTheBarMakesNoPassesUntilTheAreasGoStale) {
  const NotchPlacement placed = place_bottom();
  (void)state.replace_areas({{100, 0, 200, 40}}, {}, {});
  std::thread loop([&] { watch.watch(desk); });
  ASSERT_TRUE(testing::eventually([&] { return desk.waits() >= 1; }));
  pointer_at(placed.x + 150, placed.y + 10);
  // The pass that sees the pointer arrive sends the hover and then where the pointer is: both are
  // waited for, and then for the watch to wait at the fast pace, so that nothing that pass sends
  // or waits is counted against the rest.
  std::vector<Sent> arrived;
  // Each take empties the recorder, so the events are collected across polls: the hover may be
  // taken in one round and the pointer in a later one.
  ASSERT_TRUE(testing::eventually([&] {
    for (Sent& sent : events.take()) arrived.push_back(std::move(sent));
    return std::ranges::count(arrived, std::string("notch://pointer"), &Sent::event) > 0;
  }));
  EXPECT_THAT(arrived, ElementsAre(Sent{"main", "notch://hover", "true"},
                                   Sent{"main", "notch://pointer",
                                        R"({"x":150.0,"y":10.0,"sx":0.0,"sy":0.0,"sw":0.0,"sh":0.0,)"
                                        R"("mon":"","mr":{"x":0,"y":0,"w":0,"h":0}})"}));
  ASSERT_TRUE(testing::eventually([&] { return desk.waiting(); }));
  // One more pass at the fast pace finds it resting; then the watch waits for the areas to go stale.
  const int before = desk.waits();
  // Longer than the 15 ms pace, so one more pass falls due.
  clock.advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing::eventually([&] { return desk.waits() > before && desk.waiting(); }));
  const int resting = desk.waits();
  // 1020 ms after the areas were reported they are still current, so a resting pointer must cause
  // no further pass.
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(testing::eventually([&] { return desk.waits() > resting; }, std::chrono::milliseconds(50)));
  EXPECT_THAT(events.take_only("notch://pointer"), IsEmpty());
  // No sign of life for 2 seconds: the hover ends on time.
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(testing::eventually([&] {
    for (const std::string& sent : events.take_only("notch://hover"))
      if (sent == "false") return true;
    return false;
  }));
  watch.stop();
  loop.join();
}

}  // namespace
}  // namespace lumo::surfaces
