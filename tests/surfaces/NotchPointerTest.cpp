// The notch's pointer hook, decision by decision on a simulated desktop: which presses belong to
// the bar, the bubble or a floating window, what each posts to the notch input channel, what
// the releases and moves that follow do, and the raw button state.
#include "surfaces/NotchPointer.h"

#include "platform/Desktop.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/WatchValues.h"

#include "FakeClock.h"
#include "FakeDesk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using platform::HookVerdict;
using platform::NativeWindow;
using platform::PointerAction;
using platform::PointerInput;

// The ids show up in the expected texts: the 30 in "float down 1 30 600,400 #1" is the board.
constexpr NativeWindow kHookNotch{10};
constexpr NativeWindow kHookBubble{20};
constexpr NativeWindow kHookBoard{30};
constexpr NativeWindow kHookBelow{40};

// One message of the channel as text, so a case lists what it expects in one line.
std::string text(const NotchInputMessage& message) {
  // std::visit compiles only if Show accepts each alternative of the message, so a new kind of
  // message needs its own text here.
  struct Show {
    std::string operator()(const NotchPointer& m) const {
      return fmt::format("bar {} {} {} {},{}", pointer_kind_text(m.kind), m.button, m.delta, m.x, m.y);
    }
    std::string operator()(const BubbleClick& m) const { return fmt::format("bubble {},{}", m.point.x, m.point.y); }
    std::string operator()(const NotchCancel&) const { return "cancel"; }
    std::string operator()(const FloatPointer& m) const {
      return fmt::format("float {} {} {} {},{} #{}", pointer_kind_text(m.kind), m.button, m.window.id, m.point.x,
                         m.point.y, m.press_id);
    }
    std::string operator()(const FloatDragStep& m) const {
      return fmt::format("drag {} {},{}", m.window.id, m.point.x, m.point.y);
    }
    std::string operator()(const FloatCancel& m) const { return fmt::format("float cancel {}", m.window.id); }
  };
  return std::visit(Show{}, message);
}

// The last field marks pen or touch input. These helpers leave it false, and the one case that
// needs it true spells out the whole struct.
PointerInput press(std::uint8_t button, ScreenPoint p) {
  return {PointerAction::Down, button, 0, p, false};
}
PointerInput release(std::uint8_t button, ScreenPoint p) {
  return {PointerAction::Up, button, 0, p, false};
}
PointerInput wheel(std::int32_t delta, ScreenPoint p) {
  return {PointerAction::Wheel, 0, delta, p, false};
}
PointerInput hwheel(std::int32_t delta, ScreenPoint p) {
  return {PointerAction::HWheel, 0, delta, p, false};
}
PointerInput move(ScreenPoint p) {
  return {PointerAction::Move, 0, 0, p, false};
}

// The bar at (100, 0) sized 222 x 40 with one hit area over its left half (logical 0..100 by
// 0..40) and a hover strip below it; the bubble at (100, 50); the board at (500, 300) with a 4 px
// frame; a plain window below everything.
struct HookRig {
  // The tests call the hook directly and empty the channel themselves through posted(), so each
  // result can be checked right after the call.
  HookRig() {
    shared.notch_window.store(kHookNotch);
    shared.bubble_window.store(kHookBubble);
    shared.open_input();
    desk.update(
        [](testing::FakeDesk::Scene& scene) {
          scene.monitors = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
          // Cases hide the bar and the bubble through windows[0] and windows[1], so these two must
          // keep their places in the list.
          scene.windows = {
              {.id = kHookNotch, .rect = {100, 0, 222, 40}},
              {.id = kHookBubble, .rect = {100, 50, 222, 40}},
              {.id = kHookBoard, .rect = {500, 300, 320, 600}, .frame = {4, 4, 4, 4}},
              {.id = kHookBelow, .rect = {0, 0, 1920, 1040}},
          };
        },
        platform::DeskChange::Windows);
    // The rectangle repeats the board's outer one from the scene, frame included. The areas
    // reported next are relative to the bar's corner, and their age counts from this moment on the
    // fake clock.
    shared.float_windows.register_window({"board", kHookBoard, 500, 300, 320, 600});
    (void)state.replace_areas({{0, 40, 222, 10}}, {{0, 0, 100, 40}}, {});
  }

  // The hook's answer to `input` after the watch last saw the pointer at the same point.
  HookVerdict hook_at(const PointerInput& input) {
    // Without this the hook would pass the press on, because it takes one only near the point
    // where the watch last saw the pointer.
    watch.set_pointer(input.point);
    return hook.pointer_input(input);
  }

  // Reading empties the channel, so a second call returns only what was posted since the first.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const NotchInputMessage& m : shared.input().try_recv_all()) out.push_back(text(m));
    return out;
  }

  // Zero means that no caught press is still waiting for its release.
  std::uint8_t pending() {
    return shared.buttons.with([](PointerButtonTable& t) { return t.pending; });
  }

  // The order matters: the desk and the notch clock are built from the clock, the state from the
  // notch clock, and the hook from four members above it. Moving the hook up would hand it objects
  // that do not exist yet.
  testing::FakeClock clock;
  testing::FakeDesk desk{clock};
  NotchShared shared;
  NotchClock notch_clock{clock};
  NotchState state{notch_clock};
  WatchValues watch;
  NotchMouseHook hook{{shared, state, watch, desk}};
};

// The rig is a base class rather than the fixture itself, so a test can also create it as a plain
// local object, one for each table row.
class NotchPointerTest : public ::testing::Test, protected HookRig {};

TEST_F(NotchPointerTest, PressesAreTakenWhereTheBarOrTheBubbleDrawsAndPassedOnElsewhere) {
  struct Case {
    const char* name;
    std::function<void(HookRig&)> setup;
    PointerInput input;
    HookVerdict verdict;
    std::vector<std::string> posted;
  };
  // The bar starts at (100, 0), so this point is (20, 10) inside it, within the hit area and
  // matching the "20,10" in the expected texts.
  const ScreenPoint on_hit{120, 10};
  // Two rows miss the hit area in different ways. (150, 45) is (50, 45) in the bar, on the hover
  // strip that starts at 40, and (300, 10) is (200, 10), inside the window but right of the area,
  // which ends at 100. The two timed rows pin the age limit: areas 1,999 ms old still count, at
  // 2,000 ms they do not.
  const Case cases[] = {
      {"left on a hit area", {}, press(kLeftButton, on_hit), HookVerdict::Swallow, {"bar down 1 0 20,10"}},
      {"right on a hit area", {}, press(kRightButton, on_hit), HookVerdict::Swallow, {"bar down 2 0 20,10"}},
      {"middle on a hit area is kept silently", {}, press(kMiddleButton, on_hit), HookVerdict::Swallow, {}},
      {"an extra button on a hit area is kept silently", {}, press(kExtraButton2, on_hit), HookVerdict::Swallow, {}},
      {"the wheel over a hit area", {}, wheel(-120, on_hit), HookVerdict::Swallow, {"bar wheel 0 -120 20,10"}},
      {"the horizontal wheel over a hit area is kept silently", {}, hwheel(120, on_hit), HookVerdict::Swallow, {}},
      {"the bar where it draws nothing (a hover area only)", {}, press(kLeftButton, {150, 45}), HookVerdict::Pass, {}},
      {"the bar outside its areas", {}, press(kLeftButton, {300, 10}), HookVerdict::Pass, {}},
      {"areas not reported for 2 seconds",
       [](HookRig& t) { t.clock.advance(2000ms); }, press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"areas reported 1,999 ms ago",
       [](HookRig& t) { t.clock.advance(1999ms); }, press(kLeftButton, on_hit), HookVerdict::Swallow,
       {"bar down 1 0 20,10"}},
      {"another window covers the bar there", [](HookRig& t) { t.watch.set_covered(true); },
       press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"the bar is hidden for a full-screen window", [](HookRig& t) { t.watch.swap_suppressed(true); },
       press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"the bar's window is not shown",
       [](HookRig& t) {
         t.desk.update([](testing::FakeDesk::Scene& s) { s.windows[0].visible = false; }, platform::DeskChange::Windows);
       },
       press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"no notch window known yet", [](HookRig& t) { t.shared.notch_window.store({}); },
       press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"the bar's menu is open", [](HookRig& t) { t.shared.menu_open.store(true); },
       press(kLeftButton, on_hit), HookVerdict::Pass, {}},
      {"a pen or touch tap", {}, {PointerAction::Down, kLeftButton, 0, on_hit, true}, HookVerdict::Pass, {}},
      {"left on the bubble waits for its release", {}, press(kLeftButton, {200, 60}), HookVerdict::Swallow, {}},
      {"right on the bubble goes nowhere", {}, press(kRightButton, {200, 60}), HookVerdict::Swallow, {}},
      {"the wheel over the bubble goes nowhere", {}, wheel(120, {200, 60}), HookVerdict::Swallow, {}},
      {"the bubble hidden", [](HookRig& t) {
         t.desk.update([](testing::FakeDesk::Scene& s) { s.windows[1].visible = false; }, platform::DeskChange::Windows);
       },
       press(kLeftButton, {200, 60}), HookVerdict::Pass, {}},
      {"on a 150 % screen the bar gets logical points",
       [](HookRig& t) {
         // At scale 1.5 the press at (130, 15) lies 30 by 15 pixels from the bar's corner, and
         // dividing by 1.5 gives the logical point (20, 10).
         t.desk.update([](testing::FakeDesk::Scene& s) { s.monitors[0].scale = 1.5; }, platform::DeskChange::Monitors);
       },
       press(kLeftButton, {130, 15}), HookVerdict::Swallow, {"bar down 1 0 20,10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setups change the clock, the scene and the shared flags, and a swallowed press stays
    // pending, so a rig reused for the next row would carry all that over.
    HookRig fresh;
    // Rows without a setup hold an empty std::function, which would throw if called.
    if (c.setup) c.setup(fresh);
    // The watch saw the pointer where the press is (the 6-pixel rule has its own test).
    EXPECT_EQ(fresh.hook_at(c.input), c.verdict);
    // Checked for passed presses too: a press handed on to another window must not reach the
    // channel as well.
    EXPECT_EQ(fresh.posted(), c.posted);
  }
}

// The distance is measured on each axis by itself. (126, 16) is 6 away both across and down and
// still counts, although the straight line is about 8.5 pixels; (127, 10) and (120, 3) are 7 away
// on one axis and fail.
TEST_F(NotchPointerTest, APressCountsOnlyWhileTheWatchSawThePointerWithinSixPixels) {
  const struct {
    ScreenPoint seen;
    HookVerdict verdict;
  } cases[] = {{{126, 16}, HookVerdict::Swallow}, {{114, 4}, HookVerdict::Swallow},
               {{127, 10}, HookVerdict::Pass},    {{120, 3}, HookVerdict::Pass}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("seen at {},{}", c.seen.x, c.seen.y));
    // Set directly, since hook_at would move the seen point onto the press and hide the difference
    // under test.
    watch.set_pointer(c.seen);
    EXPECT_EQ(hook.pointer_input(press(kLeftButton, {120, 10})), c.verdict);
    (void)hook.pointer_input(release(kLeftButton, {120, 10}));
    // The release above and this emptying of the channel end the case, so the next one starts with
    // no press held and no old messages.
    posted();
  }
}

TEST_F(NotchPointerTest, TheBarsPressEndsWithItsReleaseWhereverThePointerIsThen) {
  EXPECT_EQ(hook_at(press(kLeftButton, {120, 10})), HookVerdict::Swallow);
  EXPECT_EQ(pending(), kLeftButton);
  // Released far from the bar, with nothing shown there any more: still the bar's.
  watch.swap_suppressed(true);
  // The pending press decides, not the position or whether the bar is shown. If this release were
  // passed on, the bar would have a "down" without its "up".
  EXPECT_EQ(hook.pointer_input(release(kLeftButton, {900, 700})), HookVerdict::Swallow);
  // The release point is still given relative to the bar, even outside it: 900 - 100 = 800 across
  // and 700 - 0 = 700 down.
  EXPECT_EQ(posted(), (std::vector<std::string>{"bar down 1 0 20,10", "bar up 1 0 800,700"}));
  EXPECT_EQ(pending(), 0);
  // A release whose press was not caught is whoever's got the press.
  EXPECT_EQ(hook.pointer_input(release(kLeftButton, {120, 10})), HookVerdict::Pass);
  EXPECT_TRUE(posted().empty());
}

TEST_F(NotchPointerTest, MiddleAndBubbleReleasesAreKeptAndOnlyTheBubblesLeftClickIsSent) {
  (void)hook_at(press(kMiddleButton, {120, 10}));
  // The middle press was swallowed without a message, and its release has to be swallowed too, or
  // another window would get a release without a press.
  EXPECT_EQ(hook.pointer_input(release(kMiddleButton, {120, 10})), HookVerdict::Swallow);
  (void)hook_at(press(kRightButton, {200, 60}));
  EXPECT_EQ(hook.pointer_input(release(kRightButton, {200, 60})), HookVerdict::Swallow);
  (void)hook_at(press(kLeftButton, {200, 60}));
  // The bubble's message carries the point of the release, in screen coordinates, not the (200,
  // 60) of the press.
  EXPECT_EQ(hook.pointer_input(release(kLeftButton, {205, 62})), HookVerdict::Swallow);
  // The input thread decides whether the release lay in the bubble.
  EXPECT_EQ(posted(), (std::vector<std::string>{"bubble 205,62"}));
}

// For floating windows the hook goes by the window the watch found and the point where it looked,
// so these rows set that pair instead of the seen pointer.
TEST_F(NotchPointerTest, FloatingWindowsGetTheirPressesWhereTheWatchSawThemUnderThePointer) {
  const ScreenPoint inside{600, 400};
  struct Case {
    const char* name;
    WindowUnderPointer under;
    PointerInput input;
    HookVerdict verdict;
    std::vector<std::string> posted;
  };
  // The board starts at x = 500 with a 4 pixel frame, so its own content begins at 504 and a press
  // at 502 belongs to the frame. The look at 607 is 7 pixels from the press at 600, one more than
  // the limit. Press numbers start again at #1 because each row has a new rig.
  const Case cases[] = {
      {"left press", {kHookBoard, inside}, press(kLeftButton, inside), HookVerdict::Swallow,
       {"float down 1 30 600,400 #1"}},
      {"middle press", {kHookBoard, inside}, press(kMiddleButton, inside), HookVerdict::Swallow,
       {"float down 4 30 600,400 #1"}},
      {"an extra button is kept but not sent", {kHookBoard, inside}, press(kExtraButton1, inside),
       HookVerdict::Swallow, {}},
      {"the wheel scrolls the window itself", {kHookBoard, inside}, wheel(120, inside), HookVerdict::Pass, {}},
      {"the watch saw another window on top", {kHookBelow, inside}, press(kLeftButton, inside), HookVerdict::Pass, {}},
      {"the watch looked 7 pixels away", {kHookBoard, {607, 400}}, press(kLeftButton, inside), HookVerdict::Pass, {}},
      {"on the frame the window manager draws", {kHookBoard, {502, 400}}, press(kLeftButton, {502, 400}),
       HookVerdict::Pass, {}},
      {"no window seen", {}, press(kLeftButton, inside), HookVerdict::Pass, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookRig fresh;
    fresh.watch.set_window_under_pointer(c.under);
    // Called without hook_at, because the point to compare with is already part of the row's
    // window record.
    EXPECT_EQ(fresh.hook.pointer_input(c.input), c.verdict);
    EXPECT_EQ(fresh.posted(), c.posted);
  }
}

TEST_F(NotchPointerTest, AHeldFloatingPressFeedsTheDragAndItsReleaseEndsIt) {
  const ScreenPoint inside{600, 400};
  watch.set_window_under_pointer({kHookBoard, inside});
  ASSERT_EQ(hook.pointer_input(press(kRightButton, inside)), HookVerdict::Swallow);
  // A second press while the first is held goes to the same window wherever it is.
  ASSERT_EQ(hook.pointer_input(press(kLeftButton, {50, 50})), HookVerdict::Swallow);
  // Slot 0 belongs to the left button, whose press came second and has number 2. Tying the drag to
  // that number makes the left release end it while the right button is still held.
  shared.buttons.with([](PointerButtonTable& t) { t.drag = {.id = t.press_id[0], .mode = FloatDragMode::Move}; });
  // The move feeds the drag but is still passed on, unlike the presses and releases around it.
  EXPECT_EQ(hook.pointer_input(move({640, 420})), HookVerdict::Pass);
  EXPECT_EQ(hook.pointer_input(release(kLeftButton, {650, 430})), HookVerdict::Swallow);
  // Checked before the right button goes up: the drag ends with its own press, not with the last
  // held button.
  EXPECT_EQ(shared.buttons.with([](PointerButtonTable& t) { return t.drag.mode; }), FloatDragMode::None);
  EXPECT_EQ(hook.pointer_input(release(kRightButton, {650, 430})), HookVerdict::Swallow);
  // Moves with nothing held on a floating window feed nothing.
  (void)hook.pointer_input(move({660, 440}));
  // Each release carries the number of its own press, so #2 ends before #1. The move to (660, 440)
  // is absent because no button was held by then.
  EXPECT_EQ(posted(), (std::vector<std::string>{"float down 2 30 600,400 #1", "float down 1 30 50,50 #2",
                                                "drag 30 640,420", "float up 1 30 650,430 #2",
                                                "float up 2 30 650,430 #1"}));
}

// Two kinds of place can wake the watch, the zone around the bar and the rectangles of the
// floating windows. (95, 5) lies in the first, (700, 500) in the second and (1000, 1000) in
// neither.
TEST_F(NotchPointerTest, AMoveIntoTheZoneWakesTheSleepingWatch) {
  int wakes = 0;
  ASSERT_TRUE(shared.watch_wake.set([&wakes] { ++wakes; }));
  watch.set_proximity_zone(records::R{90, 0, 250, 100});
  watch.set_float_rects({{500, 300, 320, 600}});
  (void)hook.pointer_input(move({1000, 1000}));
  EXPECT_EQ(wakes, 0);
  (void)hook.pointer_input(move({95, 5}));
  (void)hook.pointer_input(move({700, 500}));
  // One wake for each of the two moves.
  EXPECT_EQ(wakes, 2);
  // Near already: the watch follows the pointer at its fast pace and needs no wake.
  watch.set_near(true);
  (void)hook.pointer_input(move({95, 5}));
  // The same point that woke the watch before adds nothing once it is marked near.
  EXPECT_EQ(wakes, 2);
}

// The first argument of raw_buttons lists buttons that went down, the second those that went up.
// Only the left button has a press the hook caught, so only its slot gets a release time, while
// the mask follows both.
TEST_F(NotchPointerTest, RawInputKeepsTheMaskAndStampsThePendingButtonsOnly) {
  (void)hook_at(press(kLeftButton, {120, 10}));
  // Moves the clock past the moment of the press, so the release stamp checked below cannot be a
  // time left from the press.
  clock.advance(30ms);
  hook.raw_buttons(kRightButton, 0);
  hook.raw_buttons(0, kLeftButton);
  EXPECT_EQ(shared.buttons.raw_button_mask.load(), kRightButton);
  // The clock has not moved since the raw release, so the stamp must match exactly.
  const std::uint64_t now = notch_clock.now_stamp();
  shared.buttons.with([&](PointerButtonTable& t) {
    EXPECT_TRUE(t.raw[0].released);
    EXPECT_EQ(t.raw[0].time, now);
    EXPECT_EQ(t.raw[1].time, 0u) << "the right button was not pending";
  });
  // The hook's own release marks it pressed again and ends the press.
  (void)hook.pointer_input(release(kLeftButton, {120, 10}));
  // The right button is known only from raw input and was never caught by the hook, so nothing
  // stays pending after the left release.
  shared.buttons.with([](PointerButtonTable& t) {
    EXPECT_FALSE(t.raw[0].released);
    EXPECT_EQ(t.pending, 0);
  });
}

// While the bar cannot be found the answer is true, even with the pointer far away at (900, 900).
// Window 99 is not in the scene, which makes it the unreadable one. The hover strip counts as
// inside here, although a press on it is passed on: (300, 45) is (200, 45) in the bar.
TEST_F(NotchPointerTest, ThePointerTestAnswersTrueUntilTheBarCanBeRead) {
  struct Case {
    const char* name;
    NativeWindow notch;
    ScreenPoint pointer;
    bool inside;
  };
  const Case cases[] = {
      {"no notch window yet", {}, {900, 900}, true},
      {"a window that can't be read", NativeWindow{99}, {900, 900}, true},
      {"over a hit area", kHookNotch, {120, 10}, true},
      {"over a hover area", kHookNotch, {300, 45}, true},
      {"elsewhere", kHookNotch, {900, 900}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One rig serves all rows because each sets both values that differ, the window and the
    // pointer, and the clock stands still, so the reported areas do not age.
    shared.notch_window.store(c.notch);
    desk.update([&](testing::FakeDesk::Scene& s) { s.pointer = c.pointer; }, platform::DeskChange::Pointer);
    EXPECT_EQ(pointer_in_notch(desk, shared, state), c.inside);
  }
}

}  // namespace
}  // namespace lumo::surfaces
