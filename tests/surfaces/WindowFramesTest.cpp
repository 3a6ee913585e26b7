#include "surfaces/WindowFrames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::surfaces {
namespace {

using Json = nlohmann::ordered_json;
using platform::MonitorInfo;
using records::R;
using ::testing::Optional;

MonitorInfo screen_monitor(std::string name, R rect, R work, double scale = 1.0, bool primary = false) {
  return MonitorInfo{std::move(name), rect, work, scale, primary};
}

// A primary 1920 x 1080 monitor with a 40 px panel at the bottom, and a secondary one to its right.
std::vector<MonitorInfo> two_monitors(R secondary = {1920, 0, 2560, 1440}, double secondary_scale = 1.0) {
  return {screen_monitor("eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
          screen_monitor("HDMI-1", secondary, {secondary.x, secondary.y, secondary.w, secondary.h - 48}, secondary_scale)};
}

Json saved_on(const std::string& name, R rect, double fx, double fy) {
  return Json{{"x", 0.0},
              {"y", 0.0},
              {"logical", true},
              {"fx", fx},
              {"fy", fy},
              {"screen", {{"name", name}, {"rect", records::rect_to_value(rect)}}}};
}

TEST(FloatFrame, ReopensWhereItWasSavedOrCentredOnThePrimary) {
  struct Row {
    const char* what;
    Json saved;
    std::vector<MonitorInfo> monitors;
    std::optional<R> expected;
  };
  const R secondary{1920, 0, 2560, 1440};
  const Row rows[] = {
      {"on the secondary monitor, at the same fraction of its work area",
       saved_on("HDMI-1", secondary, 0.25, 0.5), two_monitors(), R{1920 + 640, 696, 320, 600}},
      // After the user changed its resolution the monitor has another rectangle; it is still
      // found by its name, and the same fraction lands on its new work area.
      {"the secondary's resolution changed: the same fraction of its new work area",
       saved_on("HDMI-1", secondary, 0.25, 0.5), two_monitors({1920, 0, 1280, 720}), R{1920 + 320, 336, 320, 600}},
      {"a monitor of the same rectangle under another name still counts",
       saved_on("DP-2", secondary, 0.5, 0.0), two_monitors(), R{1920 + 1280, 0, 320, 600}},
      {"saved on a monitor since disconnected: centred on the primary's work area",
       saved_on("HDMI-1", secondary, 0.25, 0.5), {two_monitors()[0]}, R{800, 220, 320, 600}},
      {"at scale 1.5 the size follows the monitor", saved_on("HDMI-1", secondary, 0.0, 0.0),
       two_monitors(secondary, 1.5), R{1920, 0, 480, 900}},
      {"a fraction that puts it off the work area: centred",
       saved_on("HDMI-1", secondary, 0.999, 0.0), two_monitors(), R{800, 220, 320, 600}},
      {"an old logical position is honoured where its top strip shows",
       Json{{"logical", true}, {"x", 2000}, {"y", 100}}, two_monitors(), R{2000, 100, 320, 600}},
      {"a logical position with only 30 px on a monitor: centred",
       Json{{"logical", true}, {"x", 1890}, {"y", 100}}, {two_monitors()[0]}, R{800, 220, 320, 600}},
      {"a logical position whose top strip is above the monitor: centred",
       Json{{"logical", true}, {"x", 100}, {"y", -10}}, {two_monitors()[0]}, R{800, 220, 320, 600}},
      {"nothing saved: centred", Json(), two_monitors(), R{800, 220, 320, 600}},
      {"no monitor at all: nothing", saved_on("HDMI-1", secondary, 0.25, 0.5), {}, std::nullopt},
  };
  for (const Row& row : rows) {
    const FloatFrame frame = read_float_frame(row.saved.is_null() ? nullptr : &row.saved);
    EXPECT_EQ(float_frame_rect(frame, 320, 600, row.monitors), row.expected) << row.what;
  }
}

TEST(FloatFrame, ThePrimaryIsTriedFirstForALogicalPosition) {
  // Both monitors hold the point (the secondary's rectangle is given first but is not primary);
  // the primary's scale decides.
  const std::vector<MonitorInfo> monitors{screen_monitor("A", {0, 0, 3000, 2000}, {0, 0, 3000, 2000}, 2.0),
                                          screen_monitor("B", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true)};
  const Json saved{{"logical", true}, {"x", 100}, {"y", 100}};
  EXPECT_THAT(float_frame_rect(read_float_frame(&saved), 300, 200, monitors), Optional(R{100, 100, 300, 200}));
}

TEST(FloatFrame, ASavedSizeReadsBackWithinItsBounds) {
  const std::pair<Json, std::optional<FloatSize>> rows[] = {
      {float_size_value(320, 600.5), FloatSize{320, 600.5}},
      {Json{{"w", 100}, {"h", 5000}}, FloatSize{240, 1400}},
      {Json{{"w", 2000.0}, {"h", 10}}, FloatSize{900, 90}},
      {Json{{"w", 5000}, {"h", 10}}, FloatSize{900, 90}},
      {Json{{"w", 320}}, std::nullopt},
      {Json{{"w", "320"}, {"h", 600}}, std::nullopt},
      {Json{{"w", std::numeric_limits<double>::infinity()}, {"h", 600}}, std::nullopt},
      {Json::array({320, 600}), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& [saved, expected] : rows) EXPECT_EQ(read_float_size(&saved), expected) << saved.dump();
  EXPECT_EQ(read_float_size(nullptr), std::nullopt);
}

TEST(SavedPosition, KeptOnlyWhileFortyPixelsAndTheTopStripLieOnAMonitor) {
  // The primary 1920 x 1080 at scale 1.5 is 1280 x 720 logical; the second sits to its right.
  const std::vector<LogicalRect> rects = monitor_rects_logical(
      {screen_monitor("eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5, true),
       screen_monitor("HDMI-1", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 0)});
  ASSERT_EQ(rects, (std::vector<LogicalRect>{{0, 0, 1280, 720}, {1920, 0, 1280, 1024}}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    LogicalPoint at;
    bool kept;
  };
  const Row rows[] = {
      {"well inside", {100, 100}, true},
      {"40 px onto the primary from the left", {-280, 100}, true},
      {"30 px onto the primary from the left", {-290, 100}, false},
      {"30 px onto the second from the right edge", {3170, 100}, false},
      {"in the gap between the two", {1300, 100}, false},
      {"top strip just inside the bottom", {100, 700}, true},
      {"top strip half below the bottom", {100, 710}, false},
      {"top strip reaching above the monitor", {100, -5}, false},
      {"NaN x yields the monitor's own extent", {nan, 100}, true},
      {"NaN y yields the monitor's own extent", {100, nan}, true},
  };
  for (const Row& row : rows) {
    auto kept = saved_position_on_screen(row.at, 320, rects);
    EXPECT_EQ(kept.has_value(), row.kept) << row.what;
  }
  EXPECT_EQ(saved_position_on_screen(std::nullopt, 320, rects), std::nullopt);
  EXPECT_EQ(saved_position_on_screen(LogicalPoint{100, 100}, 320, {}), std::nullopt) << "no monitors";
}

TEST(FloatFrame, PartsThatDoNotReadAreLeftOut) {
  const Json saved{{"logical", true},
                   {"x", 10},
                   {"y", 20.5},
                   {"fx", "0.5"},
                   {"fy", 0.25},
                   {"screen", {{"name", "A"}, {"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}}}};
  const FloatFrame frame = read_float_frame(&saved);
  EXPECT_THAT(frame.logical, Optional(LogicalPoint{10, 20.5}));
  EXPECT_EQ(frame.fractions, std::nullopt);
  EXPECT_THAT(frame.screen, Optional(FloatFrame::Screen{"A", {1, 2, 3, 4}}));

  const Json one{{"logical", 1}, {"x", 1}, {"y", 2}};
  EXPECT_EQ(read_logical_position(&one), std::nullopt);
  const Json far{{"logical", true}, {"x", -1200.5}, {"y", 40}};
  EXPECT_THAT(read_logical_position(&far), Optional(LogicalPoint{-1200.5, 40}));
}

TEST(FloatFrame, TheSavedValueComesBackToTheSamePlace) {
  const std::vector<MonitorInfo> monitors = two_monitors();
  const R window{1920 + 700, 300, 320, 600};
  auto value = float_position_value(window, monitors);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"x":2620.0,"y":300.0,"logical":true,"fx":0.273438,"fy":0.215517,)"
                           R"("screen":{"name":"HDMI-1","rect":{"x":1920,"y":0,"w":2560,"h":1440}}})");
  // Read back against the same monitors, the window opens where it was (to the rounding of the
  // fractions).
  auto back = float_frame_rect(read_float_frame(&*value), 320, 600, monitors);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->x, window.x, 1);
  EXPECT_NEAR(back->y, window.y, 1);
}

TEST(FloatFrame, ThePositionSavedIsTheMeasuredOne) {
  // A window at physical x 300 on a monitor at 150 %: x 200 is saved, not the page's 100.
  const std::vector<MonitorInfo> scaled{screen_monitor("A", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true)};
  const Json measured = float_window_position(R{300, 75, 480, 900}, scaled, 100, 50);
  EXPECT_EQ(measured["x"], 200.0);
  EXPECT_EQ(measured["y"], 50.0);
  // The monitor that holds most of the window wins; on equal areas the later one.
  const Json straddling = float_window_position(R{1920 - 160, 0, 320, 100}, two_monitors(), 0, 0);
  EXPECT_EQ(straddling["screen"]["name"], "HDMI-1");
  // Off every monitor, or not measured: the page's numbers.
  EXPECT_EQ(float_window_position(R{-5000, -5000, 10, 10}, scaled, 100, 50).dump(),
            R"({"x":100.0,"y":50.0,"logical":true})");
  EXPECT_EQ(float_window_position(std::nullopt, scaled, 100, 50).dump(), R"({"x":100.0,"y":50.0,"logical":true})");
}

TEST(HubFrame, ValidOnlyWhenLargeEnoughAndOnAMonitor) {
  struct Row {
    Json saved;
    bool valid;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {Json{{"x", 100}, {"y", 100}, {"w", 340}, {"h", 200}, {"zoomed", false}}, true},
      {Json{{"x", 100}, {"y", 100}, {"w", 339}, {"h", 200}, {"zoomed", false}}, false},
      {Json{{"x", 100}, {"y", 100}, {"w", 340}, {"h", 199}, {"zoomed", false}}, false},
      {Json{{"x", 100}, {"y", 100}, {"w", inf}, {"h", 300}}, false},
      {Json{{"x", "100"}, {"y", 100}, {"w", 800}, {"h", 300}}, false},
      // 39 logical pixels of the width on the monitor.
      {Json{{"x", 1920 - 39}, {"y", 100}, {"w", 800}, {"h", 600}}, false},
      {Json{{"x", 1920 - 40}, {"y", 100}, {"w", 800}, {"h", 600}}, true},
      // The top strip is cut by the monitor's top edge.
      {Json{{"x", 100}, {"y", -1}, {"w", 800}, {"h", 600}}, false},
      {Json{{"x", 100}, {"y", 1060}, {"w", 800}, {"h", 600}}, true},
      {Json{{"x", 100}, {"y", 1061}, {"w", 800}, {"h", 600}}, false},
      {Json{{"zoomed", true}}, false},
  };
  const std::vector<MonitorInfo> one{screen_monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true)};
  for (const Row& row : rows) EXPECT_EQ(read_hub_frame(&row.saved, one).valid, row.valid) << row.saved.dump();
  EXPECT_FALSE(read_hub_frame(nullptr, one).valid);
  // Logical pixels: a monitor at scale 2 of 3840 x 2160 physical pixels is 1920 x 1080.
  const std::vector<MonitorInfo> dense{screen_monitor("A", {0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 2.0, true)};
  const Json beyond{{"x", 1900}, {"y", 100}, {"w", 800}, {"h", 600}};
  EXPECT_FALSE(read_hub_frame(&beyond, dense).valid);
}

TEST(HubFrame, MaximizedKeepsTheFrameItHadBefore) {
  const Json before{{"x", 10.0}, {"y", 20.0}, {"w", 900.0}, {"h", 700.0}, {"zoomed", false}};
  EXPECT_EQ(hub_frame_value({0, 0, 1920, 1040}, true, &before).dump(),
            R"({"x":10.0,"y":20.0,"w":900.0,"h":700.0,"zoomed":true})");
  EXPECT_EQ(hub_frame_value({50, 60, 1000, 800}, false, &before).dump(),
            R"({"x":50.0,"y":60.0,"w":1000.0,"h":800.0,"zoomed":false})");
  // Maximized without an earlier frame: only the flag, which reads as no frame.
  const Json alone = hub_frame_value({0, 0, 1920, 1040}, true, nullptr);
  EXPECT_EQ(alone.dump(), R"({"zoomed":true})");
  EXPECT_FALSE(read_hub_frame(&alone, {screen_monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040})}).valid);
  const Json tiny{{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}};
  EXPECT_EQ(hub_frame_value({0, 0, 1920, 1040}, true, &tiny).dump(), R"({"zoomed":true})");
}

TEST(CentredWindow, TheFrameCountsAndTheNotchMonitorWins) {
  const std::vector<MonitorInfo> monitors = two_monitors();
  // The notch bar on the second monitor: the dialog is centred on its work area.
  auto target = dialog_monitor(monitors, monitors[1]);
  ASSERT_TRUE(target);
  // 440 x 260 of page with a frame of 2 + 2 wide and 30 + 2 high.
  EXPECT_EQ(centered_window_rect(*target, 440, 260, 4, 32, 1.0), (R{1920 + (2560 - 444) / 2, (1392 - 292) / 2, 444, 292}));
  EXPECT_EQ(dialog_monitor(monitors, std::nullopt)->name, "eDP-1");
  EXPECT_EQ(dialog_monitor({}, std::nullopt), std::nullopt);
  // At scale 1.5 both the page and the frame (measured at the window's scale 1) grow.
  const MonitorInfo dense = screen_monitor("A", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true);
  EXPECT_EQ(centered_window_rect(dense, 440, 260, 4, 32, 1.0), (R{(2880 - 666) / 2, (1560 - 438) / 2, 666, 438}));
  // A window larger than the work area sits at its corner.
  EXPECT_EQ(centered_window_rect(dense, 4000, 4000, 0, 0, 1.0), (R{0, 0, 6000, 6000}));
}

}  // namespace
}  // namespace lumo::surfaces
