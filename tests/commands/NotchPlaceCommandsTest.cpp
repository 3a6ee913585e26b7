// The notch bar's placement commands over the real bridge: the wanted placement kept and placed on
// the desk simulator's monitors, "notch://placed" on every call that finds one, the areas and the
// sign of life, the drag handle in the settings, the fixed layout figures and the test capture.
#include "commands/NotchPlaceCommands.h"

#include "BridgeCommandFixture.h"
#include "FakeDesk.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "XDesktop.h"
#include "commands/ScreenCommands.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"
#include "surfaces/Bubble.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <filesystem>
#include <mutex>

namespace lumo::commands {
namespace {

using PlaceJson = nlohmann::json;

class NotchPlaceCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_notch_place_commands(*registry);
    add_screen_commands(*registry);
    start_bridge();
    shell->listen("notch://placed", [this](const shell::Event& event) {
      std::lock_guard lock(mutex);
      // The payload is only viewed through the event, so it is copied into a string that outlives
      // the callback.
      placed_events.push_back(std::string(event.payload.view()));
    });
  }

  // Points the commands at a placer on the desk simulator, with two monitors, the second primary.
  void use_desk() {
    // The new placer borrows its parts from the one currently in `stand_ins`, so they have to be
    // read before the pointer is replaced below. The desk comes from a factory, which builds one
    // with the same two monitors each time it is called.
    placer.emplace(stand_ins_parts(), [this]() -> Result<std::unique_ptr<platform::Desktop>> {
      auto made = std::make_unique<testing::FakeDesk>(clock);
      made->update(
          [](testing::FakeDesk::Scene& scene) {
            // The monitors sit side by side, HDMI-1 starting at x 1920 where DP-1 ends. In each,
            // the second rectangle is 40 shorter than the first: 1040 against 1080, and 984
            // against 1024.
            scene.monitors = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, false},
                              {"HDMI-1", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.0, true}};
          },
          platform::DeskChange::Nothing);
      return std::unique_ptr<platform::Desktop>(std::move(made));
    });
    stand_ins.notch_place = &*placer;
  }

  // Needs `stand_ins.notch_place` to be set already, as it is dereferenced unchecked.
  surfaces::NotchPlaceParts stand_ins_parts() { return stand_ins.notch_place->parts(); }

  std::vector<std::string> take_placed() {
    std::lock_guard lock(mutex);
    // Taking the list also empties it, so each check counts just the events since the previous
    // take.
    return std::exchange(placed_events, {});
  }

  // Owned by the fixture because `stand_ins` holds no more than its address.
  std::optional<surfaces::NotchPlacer> placer;
  std::mutex mutex;
  std::vector<std::string> placed_events;
};

TEST_F(NotchPlaceCommandsTest, PlaceKeepsTheWantAndAnswersWhereTheBarLanded) {
  use_desk();
  const PlaceJson want = {{"edge", "bottom"}, {"pos", 0.5}, {"w", 400}, {"h", 40}, {"monitor", "DP-1"}};
  const PlaceJson placed = value("notch_win_place", {{"want", want}});
  EXPECT_EQ(placed["monitor"], "DP-1");
  // Position 0.5 with a width of 400 gives an anchor of 200, half the bar's length.
  EXPECT_EQ(placed["anchor"], 200.0);
  // The event carries the same object, keys in order; a second call with nothing changed still
  // sends it.
  EXPECT_THAT(take_placed(), ::testing::ElementsAre(R"({"anchor":200.0,"w":400.0,"h":40.0,"edge":"bottom",)"
                                                    R"("monitor":"DP-1","monitor_rect":{"x":0,"y":0,"w":1920,)"
                                                    R"("h":1080},"scale":1.0})"));
  (void)value("notch_win_place", {{"want", want}});
  EXPECT_EQ(take_placed().size(), 1u);

  // A name no monitor has, without a rectangle: the primary monitor.
  const PlaceJson elsewhere = value("notch_win_place", {{"want", {{"edge", "top"}, {"pos", 0}, {"w", 100}, {"h", 30},
                                                             {"monitor", "VGA-7"}, {"monitor_rect", nullptr}}}});
  EXPECT_EQ(elsewhere["monitor"], "HDMI-1");
  // Position 0 on the top edge puts the bar in the primary monitor's corner, which is x 1920 in
  // desktop coordinates, not 0.
  EXPECT_EQ(placer->state().placed()->x, 1920);
  EXPECT_EQ(placer->state().placed()->y, 0);

  // A want that is not an object is refused and the kept one stays.
  const std::string refused = error("notch_win_place", {{"want", "bottom"}});
  EXPECT_TRUE(refused.starts_with("invalid args `want` for command `notch_win_place`: ")) << refused;
  // The kept want holds the name that was asked for, VGA-7, even though the bar landed on HDMI-1.
  EXPECT_EQ(placer->state().notch_want()->monitor, "VGA-7");
}

TEST_F(NotchPlaceCommandsTest, WithoutAScreenTheWantIsKeptForLater) {
  // The call fails, yet the want is stored before the error is returned, as the next checks show.
  // The monitor may be left out of a want.
  EXPECT_EQ(error("notch_win_place", {{"want", {{"edge", "left"}, {"pos", 0.25}, {"w", 40}, {"h", 300}}}}),
            "no screen to place the notch on");
  ASSERT_TRUE(stand_ins.notch_place->state().notch_want());
  EXPECT_EQ(stand_ins.notch_place->state().notch_want()->edge, records::Edge::Left);
  EXPECT_THAT(take_placed(), ::testing::IsEmpty());
}

TEST_F(NotchPlaceCommandsTest, AreasAndTheSignOfLife) {
  surfaces::NotchState& state = stand_ins.notch_place->state();
  // Until the page has reported in, the areas don't count as current. The stamp comes from the
  // state's own clock, so both sides compare the same time.
  EXPECT_FALSE(state.areas_current(state.clock().now_stamp()));
  EXPECT_EQ(value("notch_win_alive", PlaceJson::object()), nullptr);
  EXPECT_TRUE(state.areas_current(state.clock().now_stamp()));

  // Areas travel as arrays of four numbers, x, y, width and height, and fractions such as 1.5
  // survive.
  EXPECT_EQ(value("notch_win_areas", {{"hover", {{0, 0, 10, 10}}}, {"hit", {{1.5, 2, 3, 4}}}, {"shown", PlaceJson::array()}}),
            nullptr);
  surfaces::NotchSnapshot snapshot = state.notch_snapshot();
  ASSERT_EQ(snapshot.hover.size(), 1u);
  EXPECT_EQ(snapshot.hover[0].w, 10);
  ASSERT_EQ(snapshot.hit.size(), 1u);
  EXPECT_EQ(snapshot.hit[0].x, 1.5);

  // In turn: too few numbers, too many, a missing list, and a text where a number belongs. The
  // third row's hover list is valid by itself, so applying lists one at a time would leave a width
  // of 9 instead of the earlier 10.
  const std::pair<PlaceJson, std::string> refusals[] = {
      {{{"hover", {{0, 0, 10}}}, {"hit", PlaceJson::array()}, {"shown", PlaceJson::array()}}, "invalid args `hover`"},
      {{{"hover", {{0, 0, 10, 10, 5}}}, {"hit", PlaceJson::array()}, {"shown", PlaceJson::array()}}, "invalid args `hover`"},
      {{{"hover", {{9, 9, 9, 9}}}, {"shown", PlaceJson::array()}}, "invalid args `hit`"},
      {{{"hover", PlaceJson::array()}, {"hit", {{0, 0, "a", 1}}}, {"shown", PlaceJson::array()}}, "invalid args `hit`"},
  };
  for (const auto& [args, start] : refusals) {
    const std::string text = error("notch_win_areas", args);
    EXPECT_TRUE(text.starts_with(start)) << text;
  }
  // Nothing of a refused call is applied.
  snapshot = state.notch_snapshot();
  ASSERT_EQ(snapshot.hover.size(), 1u);
  EXPECT_EQ(snapshot.hover[0].w, 10);

  // A call replaces the earlier areas instead of adding to them, so empty lists clear them.
  EXPECT_EQ(value("notch_win_areas", {{"hover", PlaceJson::array()}, {"hit", PlaceJson::array()}, {"shown", PlaceJson::array()}}),
            nullptr);
  EXPECT_TRUE(state.notch_snapshot().hover.empty());
}

TEST_F(NotchPlaceCommandsTest, HandleRestAndMetrics) {
  // Positions are clamped to the range 0 to 1 rather than refused: 1.7 is stored as 1.0 and,
  // below, -0.3 as 0.0. A monitor that isn't given is stored as null.
  EXPECT_EQ(value("notch_handle_save", {{"edge", "bottom"}, {"pos", 1.7}}), nullptr);
  EXPECT_EQ(data.read_config()["notch_handle"].dump(),
            R"({"edge":"bottom","pos":1.0,"monitor":null,"monitor_rect":null})");
  // The argument is `monitorRect`, an array of four numbers, while the setting is `monitor_rect`,
  // an object with named sides.
  EXPECT_EQ(value("notch_handle_save", {{"edge", "left"}, {"pos", -0.3}, {"monitor", "DP-1"},
                                        {"monitorRect", {0, 0, 1920, 1080}}}),
            nullptr);
  EXPECT_EQ(data.read_config()["notch_handle"].dump(),
            R"({"edge":"left","pos":0.0,"monitor":"DP-1","monitor_rect":{"x":0,"y":0,"w":1920,"h":1080}})");
  // Edge names are case-sensitive, so "Top" is an unknown variant and not a spelling of "top".
  const std::string refused = error("notch_handle_save", {{"edge", "Top"}, {"pos", 0.5}});
  EXPECT_TRUE(refused.starts_with("invalid args `edge` for command `notch_handle_save`: unknown variant `Top`"))
      << refused;

  EXPECT_EQ(value("notch_rest", {{"on", true}}), nullptr);
  EXPECT_EQ(value("notch_rest", {{"on", false}}), nullptr);
  // A missing `on` is an error; it isn't read as false.
  EXPECT_EQ(error("notch_rest", PlaceJson::object()),
            "invalid args `on` for command `notch_rest`: command notch_rest missing required key on");

  EXPECT_EQ(value("notch_metrics", PlaceJson::object()),
            (PlaceJson{{"has_notch", false}, {"notch_width", 0.0}, {"safe_area_top", 0.0}, {"menu_bar_height", 24.0}}));
}

TEST_F(NotchPlaceCommandsTest, TestCaptureSavesTheFirstDisplayOrSaysWhyItFailed) {
  {
    // No screen at all: the reason reaches the user behind the fixed start.
    lumo::testing::ScopedEnv no_display("DISPLAY", nullptr);
    // The surrounding block limits the unset DISPLAY to this one call, since the desktop started
    // next needs the variable.
    EXPECT_EQ(error("screenshot_test", PlaceJson::object()), "capture failed: no screen to capture");
  }
  auto started = lumo::testing::XDesktop::start(lumo::testing::XDesktopOptions{800, 600, true, std::nullopt, true});
  if (!started) GTEST_SKIP() << started.error().message();
  // A black screen is an empty capture; a window with something on it makes a real picture.
  EXPECT_EQ(error("screenshot_test", PlaceJson::object()), "capture looks empty — Screen Recording not granted?");
  // Covers x 100 to 299 and y 100 to 249, leaving the top left corner of the screen black for the
  // pixel checks below.
  lumo::testing::TestWindow busy{{100, 100, 200, 150}, "busy", "LumoBusy"};
  busy.noise = true;
  ASSERT_TRUE((*started)->open_window(busy));
  const PlaceJson path = value("screenshot_test", PlaceJson::object());
  ASSERT_TRUE(path.is_string()) << path.dump();
  EXPECT_EQ(std::filesystem::path(path.get<std::string>()), *data.root() / "test" / "onboarding-test.png");
  const std::string png = lumo::testing::read_text(path.get<std::string>());
  png_image image{};
  // libpng's simplified reader wants a zeroed struct with the version filled in before the first
  // call. The format is set after the header is read, because that call overwrites it, and before
  // the buffer is sized, because the size depends on it.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which the index arithmetic below relies on.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
  // The root is black, the window's pattern isn't.
  EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
  // Pixel (200, 200) lies inside the window. With 800 pixels a row and 3 bytes a pixel, its first
  // byte is (200 * 800 + 200) * 3 = 480600.
  const std::size_t inside = (std::size_t(200) * 800 + 200) * 3;
  int lit = 0;
  // Thirty bytes are ten pixels. Noise may hold zeros too, so at least 11 non-zero bytes are
  // enough, not all 30.
  for (std::size_t i = inside; i < inside + 30; ++i) lit += rgb[i] != 0;
  EXPECT_GT(lit, 10);
}

}  // namespace
}  // namespace lumo::commands
