// The moves of the application's windows over a headless shell (windows as records) and the desk
// simulator: a dialog centred on the notch bar's monitor, a floating window opened from its saved
// frame, and the frame the hub saves.
#include "surfaces/WindowMoves.h"

#include "HeadlessShellHome.h"
#include "SharedFakeDesk.h"
#include "surfaces/NotchState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::surfaces {
namespace {

using records::R;

class WindowMovesTest : public ::testing::Test, protected testing::HeadlessShellHome {
 protected:
  void SetUp() override {
    start_shell();
    made_moves.emplace(WindowMoves::Parts{*shell, desk.shared(), notch_state});
  }

  Result<void> open(std::string label, double w, double h) {
    config::WindowConfig attributes;
    attributes.label = label;
    attributes.inner_size = {w, h};
    attributes.visible = false;
    return shell->create_window(shell::WindowSpec{label, "test", attributes});
  }
  R rect_of(std::string_view label) {
    auto frame = shell->window_frame(label);
    EXPECT_TRUE(frame) << frame.error().message();
    return frame ? R{frame->x, frame->y, frame->outer_width, frame->outer_height} : R{};
  }

  testing::SharedFakeDesk desk{clock,
                               {{"left", {0, 0, 1280, 800}, {0, 0, 1280, 770}, 1.0, true},
                                {"right", {1280, 0, 1280, 800}, {1280, 0, 1280, 770}, 1.0, false}}};
  NotchClock notch_clock{clock};
  NotchState notch_state{notch_clock};
  std::optional<WindowMoves> made_moves;
  WindowMoves& moves() { return *made_moves; }
};

TEST_F(WindowMovesTest, ADialogIsCentredOnTheNotchBarsMonitor) {
  ASSERT_TRUE(open("review", 600, 540).has_value());
  // The bar not placed yet: the primary monitor.
  moves().center_window_on_monitor("review", 600, 540);
  EXPECT_EQ(rect_of("review"), (R{340, 115, 600, 540}));
  // The bar on the right monitor: the dialog follows it there.
  NotchPlacement placed;
  placed.monitor = "right";
  placed.monitor_rect = {1280, 0, 1280, 800};
  (void)notch_state.record_placement(placed);
  EXPECT_EQ(moves().notch_monitor(desk.shared().monitors())->name, "right");
  moves().center_window_on_monitor("review", 600, 540);
  EXPECT_EQ(rect_of("review"), (R{1280 + 340, 115, 600, 540}));
}

TEST_F(WindowMovesTest, AFloatingWindowOpensFromItsSavedFrameAndSavesWhereItIs) {
  ASSERT_TRUE(open("board", 320, 600).has_value());
  const nlohmann::ordered_json saved{{"x", 0},  {"y", 0}, {"logical", true}, {"fx", 0.5}, {"fy", 0.1},
                                     {"screen", {{"name", "right"}, {"rect", {{"x", 1280}, {"y", 0}, {"w", 1280}, {"h", 800}}}}}};
  moves().place_float_window("board", &saved, 320, 600);
  EXPECT_EQ(rect_of("board"), (R{1280 + 640, 77, 320, 600}));
  const nlohmann::ordered_json back = moves().set_float_window_position("board", 1, 2);
  EXPECT_EQ(back["screen"]["name"], "right");
  EXPECT_EQ(back["fx"], 0.5);
  EXPECT_EQ(back["x"], 1920.0);
}

TEST_F(WindowMovesTest, TheHubSavesItsFrameOnlyWhenShownAndComesBackOnIt) {
  ASSERT_TRUE(open("hub", 900, 700).has_value());
  moves().note_frame_event("hub");
  EXPECT_EQ(moves().hub_frame_to_save("hub", nullptr), std::nullopt);  // hidden
  ASSERT_TRUE(shell->show_window("hub").has_value());
  ASSERT_TRUE(shell->set_window_rect("hub", 100, 50, 900, 700).has_value());
  moves().note_frame_event("hub");
  auto saved = moves().hub_frame_to_save("hub", nullptr);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->dump(), R"({"x":100.0,"y":50.0,"w":900.0,"h":700.0,"zoomed":false})");
  const HubFrame frame = moves().read_hub_frame(&*saved);
  ASSERT_TRUE(frame.valid);
  ASSERT_TRUE(shell->set_window_rect("hub", 0, 0, 400, 400).has_value());
  moves().apply_hub_frame("hub", frame);
  EXPECT_EQ(rect_of("hub"), (R{100, 50, 900, 700}));
  EXPECT_EQ(moves().hub_frame_to_save("missing", nullptr), std::nullopt);
}

// The window manager changes a window in steps, and a save may read the window after a step whose
// events are not handled yet (a maximize under way: the border gone, the state still the normal
// one the handled events told). What it reads then is not saved: the save after those events is.
TEST_F(WindowMovesTest, TheHubSavesNoFrameItsEventsHaveNotToldYet) {
  ASSERT_TRUE(open("hub", 1000, 600).has_value());
  ASSERT_TRUE(shell->show_window("hub").has_value());
  ASSERT_TRUE(shell->set_window_rect("hub", 50, 0, 1000, 600).has_value());
  // No event noted yet: nothing the window system told.
  EXPECT_EQ(moves().hub_frame_to_save("hub", nullptr), std::nullopt);
  moves().note_frame_event("hub");
  ASSERT_TRUE(moves().hub_frame_to_save("hub", nullptr));
  // A maximize under way: the border gone, the window a pixel up and to the left, still normal.
  ASSERT_TRUE(shell->set_window_rect("hub", 49, -1, 1000, 600).has_value());
  EXPECT_EQ(moves().hub_frame_to_save("hub", nullptr), std::nullopt);
  // The window manager stopped there, and said so: that is the frame the user has.
  moves().note_frame_event("hub");
  auto saved = moves().hub_frame_to_save("hub", nullptr);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->dump(), R"({"x":49.0,"y":-1.0,"w":1000.0,"h":600.0,"zoomed":false})");
}

}  // namespace
}  // namespace lumo::surfaces
