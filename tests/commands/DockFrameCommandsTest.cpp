// dock_frame: the main window sized in logical pixels and put at the top of the monitor it is on,
// centred on that monitor, a second monitor's origin included.
#include "commands/DockFrameCommands.h"

#include "CommandFixture.h"

#include <gtest/gtest.h>

namespace lumo::commands {
namespace {

// The size asked for is multiplied by the scale, then the window's frame, outer less inner, is
// added. In the framed case 100 x 10 at scale 2 is 200 x 20, and the frame's 4 and 22 make it 204
// x 42. The left edge is 640 - 100 = 540, which centres the 200 pixel page without its frame.
TEST(DockRectTest, CentresAtTheTopOfTheWindowsMonitor) {
  shell::WindowFrame frameless;
  frameless.x = 37;
  frameless.y = 55;
  frameless.outer_width = frameless.inner_width = 300;
  frameless.outer_height = frameless.inner_height = 30;
  shell::WindowFrame scaled = frameless;
  scaled.scale = 2;
  shell::WindowFrame framed = frameless;
  framed.outer_width = 304;  // a border of 2 px each side and a 20 px title
  // 30 for the page, 20 for the title and 2 for the bottom border.
  framed.outer_height = 52;
  framed.scale = 2;
  auto monitor = [](records::R rect, double scale) {
    platform::MonitorInfo m;
    m.rect = rect;
    m.scale = scale;
    return m;
  };
  struct Case {
    const char* what;
    shell::WindowFrame frame;
    std::optional<platform::MonitorInfo> on;
    double width, height;
    records::R expected;
  } cases[] = {
      {"640 logical px wide: (640 - 400) / 2", frameless, monitor({0, 0, 640, 480}, 1), 400, 40, {120, 0, 400, 40}},
      {"the second monitor keeps the window", frameless, monitor({1280, 0, 1280, 800}, 1), 400, 40,
       {1280 + 440, 0, 400, 40}},
      {"a monitor below another: its top", frameless, monitor({0, 800, 1280, 800}, 1), 400, 40, {440, 800, 400, 40}},
      {"scaled: logical sizes, physical place", scaled, monitor({0, 0, 2560, 1600}, 2), 400, 40,
       {2560 / 2 - 400, 0, 800, 80}},
      {"the frame adds to the page's size", framed, monitor({0, 0, 1280, 800}, 2), 100, 10, {1280 / 2 - 100, 0, 204, 42}},
      {"no monitor: the corner stays", frameless, std::nullopt, 400, 40, {37, 55, 400, 40}},
  };
  // Expectations don't stop the loop, so each failing case is reported under its own description.
  for (const Case& c : cases) EXPECT_EQ(dock_rect(c.frame, c.on, c.width, c.height), c.expected) << c.what;
}

class DockFrameCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_dock_frame_commands(*registry);
  }
};

// The fixture has no main window, so even valid arguments end in an error. The second call also
// lacks its height, and only its failure is checked.
TEST_F(DockFrameCommandsTest, WithoutTheMainWindowNothingIsDocked) {
  auto docked = call("dock_frame", R"({"width":400,"height":40})");
  EXPECT_FALSE(docked.ok);
  EXPECT_EQ(docked.body, "main window not found");
  EXPECT_FALSE(call("dock_frame", R"({"width":400})").ok);
}

}  // namespace
}  // namespace lumo::commands
