// The floating windows' pointer input on a simulated desktop: the "float://input" events their
// pages get, the move and resize a page arms for a held press, and the notch-input thread that
// delivers them (moves coalesced so the window never lags behind the pointer).
#include "surfaces/FloatInput.h"

#include "platform/Desktop.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/SurfaceEvents.h"

#include "FakeClock.h"
#include "FakeDesk.h"
#include "RecordedSurfaceEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::surfaces {
namespace {

using platform::NativeWindow;
using Json = nlohmann::ordered_json;

// The number turns up again in the desk's recorded actions: "move 30 620,400" is a move of this
// window.
constexpr NativeWindow kPanel{30};
constexpr NativeWindow kOtherWindow{10};

// The tests call the input functions on their own thread against one NotchShared. A press goes
// into its button table, arming a drag reads that press and stores the drag beside it, and a later
// step turns the drag into a desk action or, with none armed, into a page event.
class FloatInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two of the tests post to this channel and close it themselves, so it has to be open before
    // their bodies run.
    shared.open_input();
    set_scene(1.0);
    shared.float_windows.register_window({"board", kPanel, 500, 300, 320, 600});
  }

  // Replaces both lists whole, which also puts the panel back to its first place and size. With
  // the 20 px frame on top, its client area starts at (500, 320) while the window itself starts at
  // (500, 300).
  void set_scene(double scale) {
    desk.update(
        [scale](testing::FakeDesk::Scene& scene) {
          scene.monitors = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, scale, true}};
          scene.windows = {{.id = kPanel, .rect = {500, 300, 320, 600}, .frame = {0, 20, 0, 0}}};
        },
        platform::DeskChange::Windows);
  }

  // A left press held on the board at `point`; its id.
  std::uint64_t hold_left(ScreenPoint point) {
    // The press is recorded under the panel as its owner, and nothing here releases it. Arming a
    // drag needs both that window and the returned id.
    return shared.buttons.with([&](PointerButtonTable& t) {
      return record_button_press(t, kLeftButton, {PressOwnerKind::Float, kPanel}, point);
    });
  }

  // Must stay declared before the desk, which is constructed from it.
  testing::FakeClock clock;
  testing::FakeDesk desk{clock};
  NotchShared shared;
  testing::RecordedSurfaceEvents events;
};

TEST_F(FloatInputTest, ThePageGetsClientRelativeLogicalPointsAndItsOwnButtonNumbers) {
  struct Case {
    double scale;
    std::uint8_t button;
    ScreenPoint point;
    int page_button;
    double x, y, sx, sy;
  };
  const Case cases[] = {
      // The client area starts 20 px below the window's top (its frame's title strip).
      {1.0, kLeftButton, {503, 330}, 0, 3, 10, 503, 330},
      {1.0, kRightButton, {503, 330}, 2, 3, 10, 503, 330},
      {1.0, kMiddleButton, {503, 330}, 1, 3, 10, 503, 330},
      {1.0, kExtraButton1, {503, 330}, 3, 3, 10, 503, 330},
      {1.0, kExtraButton2, {503, 330}, 4, 3, 10, 503, 330},
      {1.0, kLeftButton | kRightButton, {503, 330}, 0, 3, 10, 503, 330},
      // 150 %: 3 physical pixels are 2 logical ones; two decimals at most.
      {1.5, kLeftButton, {503, 321}, 0, 2, 0.67, 503 / 1.5, 321 / 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.button) + " at scale " + std::to_string(c.scale));
    set_scene(c.scale);
    // A fresh recorder for this case, so that the count of one below is not mixed with earlier
    // cases.
    testing::RecordedSurfaceEvents seen;
    forward_pointer_to_float(desk, shared, seen, kPanel, "down", c.button, c.point, 7);
    auto sent = seen.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, "board");
    EXPECT_EQ(sent[0].event, "float://input");
    const Json p = sent[0].json();
    // The dumped texts are compared because they also tell 3.0 from 3, which == on Json numbers
    // takes as equal. At 150 % the client y is (321 - 320) / 1.5, rounded to 0.67, while the
    // screen point is expected unrounded, as 503 / 1.5.
    EXPECT_EQ(p.dump(), Json({{"kind", "down"}, {"button", c.page_button}, {"x", c.x}, {"y", c.y}, {"sx", c.sx},
                              {"sy", c.sy}, {"id", 7}})
                            .dump());
  }
  // A window that is not registered gets nothing.
  testing::RecordedSurfaceEvents none;
  forward_pointer_to_float(desk, shared, none, NativeWindow{77}, "down", kLeftButton, {503, 330}, 1);
  EXPECT_TRUE(none.sent().empty());
}

TEST_F(FloatInputTest, AMoveArmsOnlyForTheHeldLeftPressOfThatWindow) {
  const std::uint64_t id = hold_left({580, 330});
  struct Case {
    const char* name;
    NativeWindow window;
    std::uint64_t id;
    bool armed;
  };
  const Case cases[] = {
      {"no press", kPanel, 0, false},
      {"an older press", kPanel, id - 1, false},
      {"another window", kOtherWindow, id, false},
      {"the held press", kPanel, id, true},
  };
  // The case that arms stands last, so the drag read after the loop is the one it stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(float_move_start(desk, shared, c.window, c.id), c.armed);
  }
  shared.buttons.with([&](PointerButtonTable& t) {
    EXPECT_EQ(t.drag.mode, FloatDragMode::Move);
    EXPECT_EQ(t.drag.id, id);
    // The grabbed point is kept as a fraction of the whole window, title strip included: (580 -
    // 500) / 320 = 0.25 across and (330 - 300) / 600 = 0.05 down.
    EXPECT_DOUBLE_EQ(t.drag.fx, 80.0 / 320);
    EXPECT_DOUBLE_EQ(t.drag.fy, 30.0 / 600);
    // Released: the press is no longer held, so no drag arms for it.
    t.pending = 0;
  });
  EXPECT_FALSE(float_move_start(desk, shared, kPanel, id));
  EXPECT_FALSE(float_move_start(desk, shared, NativeWindow{77}, id)) << "a window that can't be read";
}

TEST_F(FloatInputTest, TheGrabbedPointStaysUnderThePointerEvenWhenTheSizeChanges) {
  const std::uint64_t id = hold_left({580, 330});
  ASSERT_TRUE(float_move_start(desk, shared, kPanel, id));
  // The new corner is the pointer less the grabbed fraction of the size: 700 - 0.25 * 320 = 620
  // and 430 - 0.05 * 600 = 400.
  float_drag_step(desk, shared, events, kPanel, {700, 430});
  EXPECT_EQ(desk.take_actions(), (std::vector<std::string>{"move 30 620,400"}));
  // On the way the window became twice as large (another monitor's scale): the same fraction.
  desk.update([](testing::FakeDesk::Scene& s) { s.windows[0].rect = {620, 400, 640, 1200}; },
              platform::DeskChange::Windows);
  // With the doubled size the same fractions give 800 - 0.25 * 640 = 640 and 500 - 0.05 * 1200 =
  // 440. A fixed offset in pixels would let the pointer slip off the grabbed point.
  float_drag_step(desk, shared, events, kPanel, {800, 500});
  EXPECT_EQ(desk.take_actions(), (std::vector<std::string>{"move 30 640,440"}));
  // Steps of an armed drag move the window and are not passed on to the page.
  EXPECT_TRUE(events.sent().empty());
}

// The size changes by how far the pointer went since the press at (800, 950), times the direction:
// 320 + 100 = 420 for a pointer at 900, and 320 - 50 = 270 with dx -1 at 850. Going to 100 would
// give -380, so the least width holds.
TEST_F(FloatInputTest, AResizeFollowsThePointerFromTheTopLeftCornerAndKeepsTheLeastSize) {
  struct Case {
    const char* name;
    double scale;
    std::int32_t dx, dy;
    ScreenPoint to;
    std::string action;
  };
  const Case cases[] = {
      {"wider only", 1.0, 1, 0, {900, 950}, "resize 30 420x600"},
      {"narrower as the pointer goes right", 1.0, -1, 0, {850, 950}, "resize 30 270x600"},
      {"never below the least width", 1.0, 1, 0, {100, 950}, "resize 30 240x600"},
      {"the least width at the window's scale", 1.5, 1, 0, {100, 950}, "resize 30 360x600"},
      {"both ways", 1.0, 1, 1, {850, 1000}, "resize 30 370x650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_scene(c.scale);
    const std::uint64_t id = hold_left({800, 950});
    // The least width of 240 is in logical pixels: at scale 1.5 it becomes 360 physical ones, more
    // than the 320 the window starts with.
    ASSERT_TRUE(start_float_resize(desk, shared, kPanel, id, c.dx, c.dy, 240, 90));
    float_drag_step(desk, shared, events, kPanel, c.to);
    EXPECT_EQ(desk.take_actions(), (std::vector<std::string>{c.action}));
  }
}

TEST_F(FloatInputTest, WithoutAnArmedDragTheMovesGoToThePageAndWaitingMovesCoalesce) {
  // Holding a press arms nothing by itself; without a call to float_move_start the steps below are
  // page moves.
  const std::uint64_t id = hold_left({580, 330});
  shared.post_notch_input(FloatPointer{PointerKind::Down, kLeftButton, kPanel, {580, 330}, id});
  shared.post_notch_input(FloatDragStep{kPanel, {590, 340}});
  shared.post_notch_input(FloatDragStep{kPanel, {600, 350}});
  shared.post_notch_input(FloatDragStep{kPanel, {610, 360}});
  shared.post_notch_input(NotchPointer{PointerKind::Up, kRightButton, 0, 1.5, 2});
  shared.post_notch_input(FloatCancel{kPanel});
  shared.post_notch_input(NotchCancel{});
  // Everything is queued and the channel closed before the reader starts, so which moves are
  // waiting together does not depend on timing, and the reader can run on this thread and return.
  shared.input().close();
  // The thread takes everything waiting, then ends with the closed channel.
  notch_input_thread(shared, events, &desk);
  std::vector<std::string> seen;
  for (const auto& sent : events.sent())
    seen.push_back(sent.line());
  // Of the three steps just the last is told, (610, 360), as client point (110, 40). The order of
  // the other inputs is kept. A float cancel carries the screen point (0, 0), which is (-500,
  // -320) from the client area's corner.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(board float://input {"kind":"down","button":0,"x":80.0,"y":10.0,"sx":580.0,"sy":330.0,"id":1})",
                      R"(board float://input {"kind":"move","button":0,"x":110.0,"y":40.0,"sx":610.0,"sy":360.0,"id":0})",
                      R"(main notch://input {"kind":"up","button":2,"x":1.5,"y":2.0,"delta":0})",
                      R"(board float://input {"kind":"cancel","button":0,"x":-500.0,"y":-320.0,"sx":0.0,"sy":0.0,"id":0})",
                      R"(main notch://input {"kind":"cancel","button":0,"x":0.0,"y":0.0,"delta":0})",
                  }));
}

TEST_F(FloatInputTest, ABubbleClickCountsOnlyInsideTheBubbleInItsLogicalPixels) {
  constexpr NativeWindow kBubble{20};
  // The bubble is not in float_windows; the input thread finds it through this handle.
  shared.bubble_window.store(kBubble);
  desk.update(
      [](testing::FakeDesk::Scene& s) {
        s.monitors[0].scale = 2.0;
        s.windows.push_back({.id = kBubble, .rect = {100, 50, 200, 40}});
      },
      platform::DeskChange::Windows);
  shared.post_notch_input(BubbleClick{{150, 60}});
  // The bubble covers x from 100 up to but not including 300, so this click on its right edge is
  // outside and sends nothing.
  shared.post_notch_input(BubbleClick{{300, 60}});
  shared.input().close();
  notch_input_thread(shared, events, &desk);
  auto sent = events.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "bubble");
  EXPECT_EQ(sent[0].event, "lumo://bubble-click-at");
  // At scale 2 the first click is (150 - 100) / 2 = 25 across and (60 - 50) / 2 = 5 down.
  EXPECT_EQ(sent[0].json(), Json({{"x", 25.0}, {"y", 5.0}}));
}

}  // namespace
}  // namespace lumo::surfaces
