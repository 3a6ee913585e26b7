// The desktop layer's rules that need no display: the nearest monitor, the work area that the
// panels' struts leave on each monitor, the scale from the X resources, and the desktop simulator
// that the surfaces' rule tables stand on.
#include "platform/Desktop.h"
#include "platform/detail/X11Geometry.h"

#include "FakeClock.h"
#include "FakeDesk.h"
#include "Matchers.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::platform {
namespace {

using records::R;

std::vector<MonitorInfo> two_monitors() {
  return {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
          {"right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0, false}};
}

TEST(NearestMonitor, PointsAndRectanglesFindTheirMonitor) {
  struct Row {
    std::optional<Point> point;
    std::optional<R> rect;
    std::string expected;
  } rows[] = {
      {Point{0, 0}, {}, "left"},
      {Point{1919, 500}, {}, "left"},
      {Point{1920, 500}, {}, "right"},  // right edges are outside
      {Point{5000, 100}, {}, "right"},  // off every monitor: the closest
      {Point{2500, 1060}, {}, "right"}, // below the shorter monitor: still the closest
      {Point{-50, -50}, {}, "left"},
      {{}, R{1800, 0, 400, 100}, "right"},  // the larger share
      {{}, R{1700, 0, 400, 100}, "left"},
      {{}, R{4000, 0, 10, 10}, "right"},   // off every monitor
      {{}, R{100, 100, 0, 0}, "left"},     // empty: its corner decides
  };
  for (const Row& row : rows) {
    auto found = row.point ? nearest_monitor(two_monitors(), *row.point)
                           : nearest_monitor(two_monitors(), *row.rect);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, row.expected) << (row.point ? row.point->x : row.rect->x);
  }
  EXPECT_FALSE(nearest_monitor({}, Point{0, 0}));
}

// Two monitors side by side, 1920 x 1080 and 1280 x 1024, on a screen of 3200 x 1080.
TEST(WorkArea, EachMonitorLosesOnlyTheStrutsThatTouchIt) {
  const R left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024};
  constexpr int kWidth = 3200, kHeight = 1080;
  auto partial = [](std::vector<unsigned long> v) {
    return *detail::strut_from_values(v, kWidth, kHeight);
  };
  struct Row {
    const char* what;
    std::vector<Strut> struts;
    R left_work, right_work;
  } rows[] = {
      {"no panel", {}, left, right},
      {"bottom panel on the left monitor",
       {partial({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919})},
       {0, 0, 1920, 1040}, right},
      // The shorter right monitor's bottom is 56 pixels above the screen's.
      {"bottom panel on the right monitor",
       {partial({0, 0, 0, 56 + 30, 0, 0, 0, 0, 0, 0, 1920, 3199})},
       left, {1920, 0, 1280, 994}},
      {"top panel across both",
       {partial({0, 0, 28, 0, 0, 0, 0, 0, 0, 3199, 0, 0})},
       {0, 28, 1920, 1052}, {1920, 28, 1280, 996}},
      {"left panel", {partial({48, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})}, {48, 0, 1872, 1080}, right},
      {"right panel: counts from the screen's right",
       {partial({0, 64, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0})},
       left, {1920, 0, 1216, 1024}},
      {"old strut, whole sides", {*detail::strut_from_values({0, 0, 0, 30}, kWidth, kHeight)},
       {0, 0, 1920, 1050}, right},  // the right monitor ends above the band
      {"two panels", {partial({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919}),
                      partial({0, 0, 24, 0, 0, 0, 0, 0, 0, 1919, 0, 0})},
       {0, 24, 1920, 1016}, right},
      {"a strut wider than the monitor leaves an empty area",
       {partial({2500, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})},
       {1920, 0, 0, 1080}, {2500, 0, 700, 1024}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(detail::work_area(left, row.struts, kWidth, kHeight), row.left_work) << row.what;
    EXPECT_EQ(detail::work_area(right, row.struts, kWidth, kHeight), row.right_work) << row.what;
  }
  EXPECT_FALSE(detail::strut_from_values({1, 2, 3}, kWidth, kHeight));
}

TEST(ScreenScale, ComesFromXftDpi) {
  struct Row {
    const char* resources;
    double scale;
  } rows[] = {
      {"", 1.0},
      {"Xft.antialias:\t1\nXft.dpi:\t144\n", 1.5},
      {"Xft.dpi: 96", 1.0},
      {"Xft.dpi:\t0\n", 1.0},
      {"Xft.dpi:\tlarge\n", 1.0},
      {"*Xft.dpi:\t192\n", 1.0},  // another key
      {"Xft.dpi:\t120.0\n", 1.25},
  };
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(detail::scale_from_resources(row.resources), row.scale) << row.resources;
}

TEST(X11Desktop, WithoutADisplayTheFactoryAnswersAnError) {
  {
    testing::ScopedEnv none("DISPLAY", nullptr);
    EXPECT_THAT(create_x11_desktop(), testing::FailsContaining("no X display"));
  }
  // A display number nothing serves.
  testing::ScopedEnv nobody("DISPLAY", ":65000");
  EXPECT_THAT(create_x11_desktop(), testing::FailsContaining("could not be opened"));
}

TEST(FakeDesk, WaitsUntilAnInterestingChangeOrAWake) {
  testing::FakeClock clock;
  testing::FakeDesk desk(clock);
  desk.update([](auto&) {}, DeskChange::Pointer);
  // A pointer change nobody asked for stays pending; the time-out reports it with the time-out.
  EXPECT_EQ(desk.wait_for_change(std::chrono::milliseconds(0), DeskChange::Panels),
            DeskChange::Timeout | DeskChange::Pointer);
  // The time-out passes on the clock.
  std::thread ticker([&] {
    while (desk.waits() < 2) std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(desk.wait_for_change(std::chrono::milliseconds(100)), DeskChange::Timeout);
  ticker.join();
  std::thread waker([&] {
    while (desk.waits() < 3) std::this_thread::yield();
    desk.wake();
  });
  EXPECT_EQ(desk.wait_for_change(std::chrono::hours(1), DeskChange::Panels), DeskChange::Woken);
  waker.join();
}

}  // namespace
}  // namespace lumo::platform
