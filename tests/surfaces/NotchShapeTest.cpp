/*
 * Runs a table of placements and shown areas through notch_shown_shape and compares each whole
 * result with the expected window rectangles. Areas are given in logical pixels relative to the
 * bar and come back in physical pixels, still relative to it. The vectors are compared as a whole,
 * so order counts, and an area that cannot show must be absent and not merely empty.
 */
#include "surfaces/NotchShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumo::surfaces {
namespace {

using shell::WindowArea;

// Sets just the scale and the physical size; the position keeps its default.
NotchPlacement placed(double scale, std::int32_t width, std::int32_t height) {
  NotchPlacement placement;
  placement.scale = scale;
  placement.width = width;
  placement.height = height;
  return placement;
}

TEST(NotchShownShape, EachShownAreaAtTheScaleRoundedOutwardsAndCutToTheWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    std::optional<NotchPlacement> placement;
    std::vector<NotchArea> shown;
    std::vector<WindowArea> expected;
  };
  // In the row past the edges the start moves as well as the size: -10..30 by -5..15 becomes 0..30
  // by 0..15, and 280..330 by 500..550 ends at 300 by 520.
  const Row rows[] = {
      {"the line at rest", placed(1.0, 300, 520), {{120, 0, 60, 4}}, {{120, 0, 60, 4}}},
      {"the drawer and the menu", placed(1.0, 300, 520), {{50, 0, 200, 64}, {40, 70, 220, 120}},
       {{50, 0, 200, 64}, {40, 70, 220, 120}}},
      // 120.5 x 1.5 = 180.75 starts at 180, its end 181 x 1.5 = 271.5 at 272; 2.7 x 1.5 deep ends at 5.
      {"a fractional area at 1.5", placed(1.5, 450, 780), {{120.5, 0, 60.5, 2.7}}, {{180, 0, 92, 5}}},
      {"an area past the window's edges", placed(1.0, 300, 520), {{-10, -5, 40, 20}, {280, 500, 50, 50}},
       {{0, 0, 30, 15}, {280, 500, 20, 20}}},
      {"nothing shown, or nothing that can show", placed(1.0, 300, 520),
       {{0, 0, 0, 10}, {10, 10, nan, 4}, {400, 0, 10, 10}}, {}},
      {"before the bar is placed", std::nullopt, {{120, 0, 60, 4}}, {{120, 0, 60, 4}}},
      {"a placement without a scale counts it as 1", placed(0.0, 300, 520), {{120, 0, 60, 4}}, {{120, 0, 60, 4}}},
  };
  for (const Row& row : rows) EXPECT_EQ(notch_shown_shape(row.placement, row.shown), row.expected) << row.what;
}

}  // namespace
}  // namespace lumo::surfaces
