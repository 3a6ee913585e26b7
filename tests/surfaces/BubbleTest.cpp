#include "surfaces/Bubble.h"

#include "HeadlessShellHome.h"
#include "SharedFakeDesk.h"
#include "surfaces/NotchShared.h"
#include "surfaces/WatchValues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::surfaces {
namespace {

using platform::MonitorInfo;
using records::Edge;
using records::R;
using ::testing::HasSubstr;
using ::testing::Optional;

NotchPlacement placed_at(std::int32_t x, std::int32_t y, Edge edge, double scale = 1.0,
                         std::string monitor = "eDP-1", R monitor_rect = {0, 0, 1920, 1080}) {
  NotchPlacement placement;
  placement.monitor = std::move(monitor);
  placement.x = x;
  placement.y = y;
  placement.width = 400;
  placement.height = 40;
  placement.scale = scale;
  placement.monitor_rect = monitor_rect;
  placement.edge = edge;
  return placement;
}

TEST(BubbleRect, BesideTheShownPartOfTheBarInsideTheWorkArea) {
  struct Row {
    const char* what;
    NotchScreenBox box;
    double w, h;
    R expected;
  };
  const R work{0, 0, 1920, 1040};
  const Row rows[] = {
      // 181 x 36 above a bar shown at (760, 1000) 400 x 40: centred, its bottom 4 above the bar.
      {"bottom taskbar", {{760, 1000, 400, 40}, work, Edge::Bottom, 1.0}, 181, 36, R{760 + 200 - 90, 1000 - 36 - 4, 181, 36}},
      {"top taskbar", {{760, 0, 400, 40}, work, Edge::Top, 1.0}, 181, 36, R{870, 44, 181, 36}},
      {"left taskbar", {{0, 500, 40, 400}, work, Edge::Left, 1.0}, 181, 36, R{44, 500 + 200 - 18, 181, 36}},
      {"right taskbar", {{1880, 500, 40, 400}, work, Edge::Right, 1.0}, 181, 36, R{1880 - 181 - 4, 682, 181, 36}},
      // Near the right end of a top taskbar the bubble is pushed left to keep 8 px to the edge.
      {"pushed in from the right end", {{1800, 0, 120, 40}, work, Edge::Top, 1.0}, 300, 36, R{1920 - 300 - 8, 44, 300, 36}},
      // Larger than the work area less both margins: at the work area's left edge plus the margin.
      {"wider than the work area", {{760, 0, 400, 40}, work, Edge::Top, 1.0}, 2000, 36, R{8, 44, 2000, 36}},
      // At scale 1.5 every figure grows: gap 6, margin 12.
      {"scale 1.5", {{1140, 1500, 600, 60}, {0, 0, 2880, 1560}, Edge::Bottom, 1.5}, 181, 36,
       R{1140 + 300 - 136, 1500 - 54 - 6, 272, 54}},
  };
  for (const Row& row : rows) EXPECT_EQ(bubble_rect(row.box, row.w, row.h), row.expected) << row.what;
}

TEST(NotchScreenBox, TheBoundingBoxOfWhatTheBarShowsOnItsMonitor) {
  const std::vector<MonitorInfo> monitors{
      {"HDMI-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1392}, 1.5, false},
      {"eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
  };
  // Two shown areas, logical pixels from the window's corner, scaled by the placement's 1.5.
  const std::vector<NotchArea> shown{{10, 0, 100, 20}, {200, 4, 20, 30}};
  auto box = notch_screen_box(placed_at(2000, 1352, Edge::Bottom, 1.5, "HDMI-1", {1920, 0, 2560, 1440}), shown, monitors);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->box, (R{2015, 1352, 315, 51}));
  EXPECT_EQ(box->work, (R{1920, 0, 2560, 1392}));
  EXPECT_EQ(box->scale, 1.5);
  EXPECT_EQ(box->edge, Edge::Bottom);
  // A monitor that is gone: the primary's work area and scale.
  auto elsewhere = notch_screen_box(placed_at(0, 1000, Edge::Bottom, 1.0, "DP-9", {5000, 0, 10, 10}), shown, monitors);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->work, (R{0, 0, 1920, 1040}));
  // Nothing shown, no placement, no monitor: no box.
  EXPECT_EQ(notch_screen_box(placed_at(0, 1000, Edge::Bottom), {}, monitors), std::nullopt);
  EXPECT_EQ(notch_screen_box(std::nullopt, shown, monitors), std::nullopt);
  EXPECT_EQ(notch_screen_box(placed_at(0, 1000, Edge::Bottom), shown, {}), std::nullopt);
}

class BubbleWindow : public ::testing::Test, protected testing::HeadlessShellHome {
 protected:
  void SetUp() override {
    start_shell();
  }

  void place_bar() {
    // Whether these differ from what was there does not matter here.
    (void)notch_state.record_placement(placed_at(760, 1000, Edge::Bottom));
    (void)notch_state.replace_areas({}, {}, {{0, 0, 400, 40}});
  }

  bool bubble_visible() {
    auto frame = shell->window_frame(kBubbleLabel);
    return frame && frame->visible;
  }

  testing::SharedFakeDesk desk{clock, {{"eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}}};
  NotchClock notch_clock{clock};
  NotchState notch_state{notch_clock};
  WatchValues watch;
  NotchShared shared;
  std::optional<Bubble> bubble;

  Bubble& made() {
    bubble.emplace(Bubble::Parts{*shell, notch_state, watch, shared, desk.shared(), log});
    return *bubble;
  }
};

TEST_F(BubbleWindow, HiddenUntilItHasContentASizeAndABarToStandBeside) {
  Bubble& b = made();
  EXPECT_THAT(b.place_bubble().error().message(), "no bubble window");
  ASSERT_TRUE(b.create_bubble_window().has_value());
  // Made once: a second start of the window is nothing.
  ASSERT_TRUE(b.create_bubble_window().has_value());
  EXPECT_FALSE(bubble_visible());

  // No content yet: hidden, and that is no failure.
  b.fit_bubble_window(180.2, 36);
  EXPECT_TRUE(b.place_bubble().has_value());
  b.bubble_set(R"({"text":"hi"})");
  EXPECT_EQ(b.bubble_get(), R"({"text":"hi"})");
  // Content and a size, but the bar is not placed yet.
  EXPECT_EQ(b.place_bubble().error().message(), "the notch isn't placed yet");
  place_bar();
  // Placed: what is left is the native window, which the headless shell has none of.
  EXPECT_THAT(b.place_bubble().error().message(), HasSubstr("no native window"));
}

TEST_F(BubbleWindow, NullContentATinySizeOrAFullScreenWindowHideIt) {
  Bubble& b = made();
  ASSERT_TRUE(b.create_bubble_window().has_value());
  place_bar();
  b.bubble_set(R"("hello")");
  ASSERT_TRUE(shell->show_window(kBubbleLabel).has_value());

  b.fit_bubble_window(3.5, 36);  // rounded up to 4: big enough
  EXPECT_FALSE(b.place_bubble().has_value());
  b.fit_bubble_window(3, 36);
  EXPECT_TRUE(b.place_bubble().has_value());
  EXPECT_FALSE(bubble_visible());

  ASSERT_TRUE(shell->show_window(kBubbleLabel).has_value());
  b.fit_bubble_window(180, 36);
  watch.swap_suppressed(true);
  EXPECT_TRUE(b.place_bubble().has_value());
  EXPECT_FALSE(bubble_visible());
  watch.swap_suppressed(false);

  ASSERT_TRUE(shell->show_window(kBubbleLabel).has_value());
  b.bubble_set("null");
  EXPECT_EQ(b.bubble_get(), "null");
  EXPECT_TRUE(b.place_bubble().has_value());
  EXPECT_FALSE(bubble_visible());
}

}  // namespace
}  // namespace lumo::surfaces
