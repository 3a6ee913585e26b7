// The notch bar's placement rules: the window rectangle for a wanted placement on a monitor, which
// monitor is chosen, when a placement counts as changed, the areas' half-open test and heartbeat.
#include "surfaces/NotchState.h"

#include "platform/Desktop.h"

#include "FakeClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::surfaces {
namespace {

using records::Edge;
using records::R;
using records::Want;

platform::MonitorInfo monitor(std::string name, R rect, R work, double scale = 1.0, bool primary = false) {
  return {std::move(name), rect, work, scale, primary};
}

// Leaves the wanted monitor at its default, because compute_notch_placement is handed the monitor
// directly and pick_monitor is tested apart from it.
Want want(Edge edge, double pos, double w, double h) {
  Want wanted;
  wanted.edge = edge;
  wanted.pos = pos;
  wanted.w = w;
  wanted.h = h;
  return wanted;
}

// The wanted position is a fraction along the edge of the work area, and the bar is centred on
// that point, then pushed back inside. For the bottom centre, 0.5 x 1920 = 960 less half of 400
// gives x 760, and the work area's bottom 1040 less 40 gives y 1000.
TEST(NotchStateTest, PlacementOnTheWorkArea) {
  const platform::MonitorInfo plain = monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const platform::MonitorInfo second = monitor("HDMI-1", {1920, 0, 1280, 1024}, {1920, 30, 1280, 994});
  struct Case {
    const char* name;
    platform::MonitorInfo monitor;
    Want want;
    std::int32_t x, y, width, height;
    // Distance in logical pixels from the bar's start to the wanted point. It is half the bar's
    // length while the bar is centred there, and something else once the bar had to be pushed
    // inside.
    double anchor;
  };
  // At scale 1.5 the bar is 600 x 60 physical: 0.5 x 2880 = 1440 less 300 gives x 1140, 1560 less
  // 60 gives y 1500, and the offset of 300 divided by 1.5 gives the anchor 200. A bar longer than
  // its work area starts at the area's start, so the 2000 wide one has its anchor at 960 and the
  // 1200 tall one at 520.
  const Case cases[] = {
      {"bottom centre", plain, want(Edge::Bottom, 0.5, 400, 40), 760, 1000, 400, 40, 200},
      {"top at the start", plain, want(Edge::Top, 0, 400, 40), 0, 0, 400, 40, 0},
      {"top at the end", plain, want(Edge::Top, 1, 400, 40), 1520, 0, 400, 40, 400},
      {"below 0 counts as 0", plain, want(Edge::Top, -3, 400, 40), 0, 0, 400, 40, 0},
      {"above 1 counts as 1", plain, want(Edge::Top, 7, 400, 40), 1520, 0, 400, 40, 400},
      {"wider than the work area", plain, want(Edge::Bottom, 0.5, 2000, 40), 0, 1000, 2000, 40, 960},
      {"left edge", plain, want(Edge::Left, 0.5, 40, 300), 0, 370, 40, 300, 150},
      {"right edge", plain, want(Edge::Right, 0.25, 40, 300), 1880, 110, 40, 300, 150},
      {"taller than the work area", plain, want(Edge::Right, 0.5, 40, 1200), 1880, 0, 40, 1200, 520},
      {"scale 1.5", monitor("a", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5), want(Edge::Bottom, 0.5, 400, 40),
       1140, 1500, 600, 60, 200},
      {"scale 0 counts as 1", monitor("a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 0),
       want(Edge::Bottom, 0.5, 400, 40), 760, 1000, 400, 40, 200},
      {"anchor to the half pixel", plain, want(Edge::Top, 0.0001, 400, 40), 0, 0, 400, 40, 0},
      {"second monitor from its own origin", second, want(Edge::Top, 0.5, 400, 40), 2360, 30, 400, 40, 200},
      {"second monitor, bottom", second, want(Edge::Bottom, 0, 400, 40), 1920, 984, 400, 40, 0},
  };
  for (const Case& c : cases) {
    const NotchPlacement placed = compute_notch_placement(c.monitor, c.want);
    EXPECT_EQ(placed.x, c.x) << c.name;
    EXPECT_EQ(placed.y, c.y) << c.name;
    EXPECT_EQ(placed.width, c.width) << c.name;
    EXPECT_EQ(placed.height, c.height) << c.name;
    EXPECT_EQ(placed.anchor, c.anchor) << c.name;
    EXPECT_EQ(placed.monitor, c.monitor.name) << c.name;
    EXPECT_EQ(placed.monitor_rect, c.monitor.rect) << c.name;
    // The wanted size is kept in logical pixels beside the physical one: at scale 1.5, w stays 400
    // while width is 600.
    EXPECT_EQ(placed.w, c.want.w) << c.name;
    EXPECT_EQ(placed.edge, c.want.edge) << c.name;
    // Matters for the row with scale 0: the placement has to carry the scale that was really used,
    // not the monitor's 0.
    EXPECT_GT(placed.scale, 0) << c.name;
  }
}

TEST(NotchStateTest, AnchorFollowsThePointPushedInsideAndSizesSaturate) {
  // 0.2 of 1920 is 384: centring a 1000 wide bar there would start it at -116, so it starts at 0
  // and the point falls at 384 on the bar.
  const platform::MonitorInfo plain = monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  EXPECT_EQ(compute_notch_placement(plain, want(Edge::Top, 0.2, 1000, 40)).anchor, 384);
  // At scale 1.25 the offset 100.3 physical is 80.24 logical: 80 to the nearest half pixel.
  const platform::MonitorInfo scaled = monitor("a", {0, 0, 1003, 800}, {0, 0, 1003, 800}, 1.25);
  // 2000 logical pixels are 2500 physical, more than the 1003 of the work area, so the bar starts
  // at 0 and the whole offset falls on it.
  EXPECT_EQ(compute_notch_placement(scaled, want(Edge::Top, 0.1, 2000, 40)).anchor, 80);
  // An infinite width must end at the largest 32-bit value and a NaN height at 0. Such a width
  // exceeds the work area, so the bar starts at its left edge.
  const NotchPlacement huge =
      compute_notch_placement(plain, want(Edge::Top, 0.5, std::numeric_limits<double>::infinity(), NAN));
  EXPECT_EQ(huge.width, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(huge.height, 0);
  EXPECT_EQ(huge.x, 0);
}

TEST(NotchStateTest, MonitorChoice) {
  // The primary monitor is deliberately not the first entry, so a fallback to the primary (index
  // 1) can be told from a fallback to the first (index 0). Two entries share the name DP-1 but
  // differ in their rectangles.
  const std::vector<platform::MonitorInfo> monitors = {
      monitor("DP-1", {0, 0, 1920, 1080}, {}),
      monitor("HDMI-1", {1920, 0, 1280, 1024}, {}, 1.0, true),
      monitor("DP-1", {3200, 0, 800, 600}, {}),
      monitor("DP-2", {4000, 0, 800, 600}, {}),
  };
  struct Case {
    const char* name;
    std::optional<std::string> wanted;
    std::optional<R> rect;
    int expected;  // index, -1 for none
  };
  // The order is name, then rectangle, then primary. A given rectangle must agree with the named
  // monitor: DP-1 with {1, 2, 3, 4} does not settle for index 0, finds no such rectangle elsewhere
  // and ends at the primary, index 1.
  const Case cases[] = {
      {"by name", "DP-2", std::nullopt, 3},
      {"by name and rectangle", "DP-2", R{4000, 0, 800, 600}, 3},
      {"name whose rectangle changed falls back to the rectangle", "DP-2", R{1920, 0, 1280, 1024}, 1},
      {"only the first of a name counts", "DP-1", R{3200, 0, 800, 600}, 2},
      {"only the first of a name counts, no rectangle match: primary", "DP-1", R{1, 2, 3, 4}, 1},
      {"unknown name: primary", "VGA-9", std::nullopt, 1},
      {"by rectangle alone", std::nullopt, R{4000, 0, 800, 600}, 3},
      {"nothing given: primary", std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    const platform::MonitorInfo* chosen = pick_monitor(monitors, c.wanted, c.rect);
    ASSERT_NE(chosen, nullptr) << c.name;
    // The result points into the vector that was passed in, which is what makes this subtraction
    // an index. It is therefore usable only while that vector lives and is not reallocated.
    EXPECT_EQ(chosen - monitors.data(), c.expected) << c.name;
  }
  // With no primary left the first entry is taken; with no monitors at all the answer is null,
  // which callers have to expect.
  std::vector<platform::MonitorInfo> no_primary = {monitors[0], monitors[3]};
  EXPECT_EQ(pick_monitor(no_primary, "nothing", std::nullopt), &no_primary[0]);
  EXPECT_EQ(pick_monitor({}, "DP-1", std::nullopt), nullptr);
}

TEST(NotchStateTest, PlacementChangeComparesEveryFieldAndNaNAlwaysDiffers) {
  const platform::MonitorInfo plain = monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const NotchPlacement base = compute_notch_placement(plain, want(Edge::Bottom, 0.5, 400, 40));
  // Having nothing placed before counts as a change, so a first placement is reported.
  EXPECT_TRUE(placement_changed(std::nullopt, base));
  EXPECT_FALSE(placement_changed(base, base));
  std::vector<std::pair<const char*, NotchPlacement>> edits;
  // Each edit starts from a fresh copy of the base, so every entry differs from it in one field
  // only. A comparison that forgets a field fails under that field's name.
  auto edit = [&](const char* name, auto f) {
    NotchPlacement p = base;
    f(p);
    edits.emplace_back(name, p);
  };
  edit("anchor", [](NotchPlacement& p) { p.anchor += 0.5; });
  edit("scale", [](NotchPlacement& p) { p.scale = 1.25; });
  edit("w", [](NotchPlacement& p) { p.w = 401; });
  edit("h", [](NotchPlacement& p) { p.h = NAN; });
  edit("x", [](NotchPlacement& p) { p.x += 1; });
  edit("y", [](NotchPlacement& p) { p.y += 1; });
  edit("width", [](NotchPlacement& p) { p.width += 1; });
  edit("height", [](NotchPlacement& p) { p.height += 1; });
  edit("monitor", [](NotchPlacement& p) { p.monitor = "DP-2"; });
  edit("monitor_rect", [](NotchPlacement& p) { p.monitor_rect.w = 1; });
  edit("edge", [](NotchPlacement& p) { p.edge = Edge::Top; });
  for (const auto& [name, changed] : edits) EXPECT_TRUE(placement_changed(base, changed)) << name;
  // Even a placement compared with itself counts as changed once it holds a NaN, because NaN is
  // unequal to itself. An equality test that takes a shortcut for identical objects would break
  // this.
  NotchPlacement nan = base;
  nan.anchor = NAN;
  EXPECT_TRUE(placement_changed(nan, nan));
}

TEST(NotchStateTest, PlacementJsonKeepsItsKeyOrderAndLeavesOutThePhysicalRectangle) {
  const platform::MonitorInfo plain = monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0);
  const NotchPlacement placed = compute_notch_placement(plain, want(Edge::Bottom, 0.5, 400, 40));
  // The text is compared, not the parsed value, so key order counts. Number types count too:
  // floating-point values are written with a decimal point (200.0) and the rectangle's integers
  // without one.
  EXPECT_EQ(notch_rect(placed).dump(),
            R"({"anchor":200.0,"w":400.0,"h":40.0,"edge":"bottom","monitor":"DP-1",)"
            R"("monitor_rect":{"x":0,"y":0,"w":1920,"h":1080},"scale":1.0})");
}

TEST(NotchStateTest, AreasAreHalfOpenAndShownChangesAreSeen) {
  const NotchArea area{10, 20, 30, 40};
  EXPECT_TRUE(area.contains(10, 20));
  EXPECT_TRUE(area.contains(39.999, 59.999));
  // 10 + 30 = 40 and 20 + 40 = 60 are the first coordinates outside, so two areas side by side
  // never both contain a point on their common edge.
  EXPECT_FALSE(area.contains(40, 30));
  EXPECT_FALSE(area.contains(20, 60));
  EXPECT_FALSE(area.contains(9.999, 30));

  testing::FakeClock clock;
  NotchClock notch_clock(clock);
  NotchState state(notch_clock);
  // Gives back just the shown part of the answer. The state lives on between calls, so each
  // expectation below compares with the lists of the call before it.
  auto shown = [&](std::vector<NotchArea> hover, std::vector<NotchArea> hit, std::vector<NotchArea> areas) {
    return state.replace_areas(std::move(hover), std::move(hit), std::move(areas)).shown;
  };
  EXPECT_TRUE(shown({area}, {}, {area}));
  // The third list alone decides: here the hover and hit lists change while the shown areas stay
  // the same.
  EXPECT_FALSE(shown({}, {area}, {area}));
  EXPECT_TRUE(shown({}, {}, {{10, 20, 31, 40}}));
  // A NaN coordinate makes even a repeated list count as changed, hence the same line twice with
  // the same result.
  EXPECT_TRUE(shown({}, {}, {{NAN, 20, 31, 40}}));
  EXPECT_TRUE(shown({}, {}, {{NAN, 20, 31, 40}}));
  EXPECT_TRUE(shown({}, {}, {}));
  EXPECT_FALSE(shown({}, {}, {}));

  // What the pointer is tested against: the hover and hit lists, and areas gone stale.
  EXPECT_FALSE(state.replace_areas({}, {}, {}).pointer);
  // Each of these calls changes one list: first hover, then hit, then the shown areas, and the
  // last of them does not concern the pointer.
  EXPECT_TRUE(state.replace_areas({area}, {}, {}).pointer);
  EXPECT_TRUE(state.replace_areas({area}, {area}, {}).pointer);
  EXPECT_FALSE(state.replace_areas({area}, {area}, {area}).pointer);
  // The lists stay the same, but after two seconds without a sign of life they had stopped
  // counting. Sending them again revives them, which changes what the pointer is tested against.
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(state.replace_areas({area}, {area}, {area}).pointer);
}

TEST(NotchStateTest, HeartbeatCountsForTwoSecondsAndClearingEndsIt) {
  testing::FakeClock clock;
  NotchClock notch_clock(clock);
  NotchState state(notch_clock);
  // The stamp is 1 at the fake clock's start, yet no areas are current: that takes a sign of life
  // and not merely a small stamp.
  EXPECT_EQ(notch_clock.now_stamp(), 1u);
  EXPECT_FALSE(state.areas_current(notch_clock.now_stamp()));
  // True means that this sign of life made the areas current again; a repeat while they still are
  // answers false.
  EXPECT_TRUE(state.note_alive());
  EXPECT_FALSE(state.note_alive());
  EXPECT_TRUE(state.areas_current(notch_clock.now_stamp()));
  // One microsecond short of two seconds is still current, and exactly two seconds is not.
  clock.advance(std::chrono::microseconds(1999'999));
  EXPECT_TRUE(state.areas_current(notch_clock.now_stamp()));
  clock.advance(std::chrono::microseconds(1));
  EXPECT_FALSE(state.areas_current(notch_clock.now_stamp()));

  (void)state.replace_areas({{0, 0, 1, 1}}, {{0, 0, 1, 1}}, {{0, 0, 1, 1}});
  // Replacing the areas is itself a sign of life, so no note_alive is needed here.
  EXPECT_TRUE(state.areas_current(notch_clock.now_stamp()));
  // Clearing ends the currency at once instead of leaving it to run out, so the next note_alive
  // answers true although no time has passed.
  state.clear_areas();
  EXPECT_FALSE(state.areas_current(notch_clock.now_stamp()));
  const NotchSnapshot snapshot = state.notch_snapshot();
  EXPECT_TRUE(snapshot.hover.empty());
  EXPECT_TRUE(snapshot.hit.empty());
  EXPECT_TRUE(state.shown().empty());
  EXPECT_TRUE(state.note_alive());
  EXPECT_TRUE(state.areas_current(notch_clock.now_stamp()));
}

TEST(NotchStateTest, RecordPlacementStoresEitherWayAndSaysWhetherItChanged) {
  testing::FakeClock clock;
  NotchClock notch_clock(clock);
  NotchState state(notch_clock);
  const platform::MonitorInfo plain = monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  NotchPlacement placed = compute_notch_placement(plain, want(Edge::Bottom, 0.5, 400, 40));
  EXPECT_TRUE(state.record_placement(placed));
  // The answer compares with the placement stored by the call before, so an unchanged one is
  // reported only once.
  EXPECT_FALSE(state.record_placement(placed));
  placed.x = 7;
  EXPECT_TRUE(state.record_placement(placed));
  // The direct getter and the snapshot must both show the stored placement.
  EXPECT_EQ(state.placed()->x, 7);
  EXPECT_EQ(state.notch_snapshot().placed->x, 7);
}

}  // namespace
}  // namespace lumo::surfaces
