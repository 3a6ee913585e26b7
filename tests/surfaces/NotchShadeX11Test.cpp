// The shade read from a real X screen (Xvfb with a black root, windows painted by the test): the
// area reader gives the pixels as shown, refuses areas off the screen, and the sampler tells the
// tone of the band around the bar as the screen under it changes.
#include "platform/ScreenCapture.h"
#include "surfaces/NotchShade.h"

#include "ShadeRig.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using records::R;

class NotchShadeX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::XDesktop::start(
        {.width = 800, .height = 600, .window_manager = false, .panel = std::nullopt, .black_root = true});
    if (!started) GTEST_SKIP() << "no X server (Xvfb) to read: " << started.error().message();
    x = std::move(*started);
  }

  // A window of plain grey `value` at `rect`, above everything, shown before this returns.
  void paint(R rect, std::uint8_t value) {
    const std::uint32_t grey = value;
    ASSERT_TRUE(x->open_window({.rect = rect, .rgb = (grey << 16) | (grey << 8) | grey, .override_redirect = true}));
  }

  std::unique_ptr<testing::XDesktop> x;
};

TEST_F(NotchShadeX11Test, ReaderGivesThePixelsAsShown) {
  paint({100, 100, 50, 40}, 255);
  auto reader = platform::open_screen_area_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_TRUE((*reader)->input_desktop_open());
  for (const R& area : {R{90, 90, 70, 60}, R{95, 95, 10, 10}}) {
    auto image = (*reader)->read_area(area);
    ASSERT_TRUE(image.has_value()) << image.error().message();
    ASSERT_EQ(image->width, area.w);
    ASSERT_EQ(image->height, area.h);
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(area.w * area.h * 4));
    for (std::int32_t row = 0; row < area.h; ++row)
      for (std::int32_t column = 0; column < area.w; ++column) {
        const std::int32_t sx = area.x + column, sy = area.y + row;
        const bool white = sx >= 100 && sx < 150 && sy >= 100 && sy < 140;
        const std::uint8_t* pixel = &image->pixels[static_cast<std::size_t>((row * area.w + column) * 4)];
        ASSERT_EQ(pixel[0], white ? 255 : 0) << sx << "," << sy;
        ASSERT_EQ(pixel[1], white ? 255 : 0) << sx << "," << sy;
        ASSERT_EQ(pixel[2], white ? 255 : 0) << sx << "," << sy;
      }
  }
  for (const R& off : {R{790, 590, 20, 20}, R{-1, 0, 5, 5}, R{0, 0, 0, 5}})
    EXPECT_FALSE((*reader)->read_area(off).has_value()) << off.x << "," << off.y;
}

TEST_F(NotchShadeX11Test, SamplerTellsTheToneOfTheScreenAroundTheBar) {
  NotchPlacement placement;
  placement.x = 300;
  placement.y = 500;
  placement.width = 200;
  placement.height = 40;
  placement.monitor_rect = {0, 0, 800, 600};
  testing::ShadeRig rig(placement);
  std::vector<std::string>& sent = rig.sent;
  NotchShadeSampler sampler{rig.parts()};
  auto reader = platform::open_screen_area_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().message();

  // The bar itself is white; the black screen around it makes the bar's page draw light.
  paint({300, 500, 200, 40}, 255);
  rig.rest(NotchArea{0, 0, 200, 40});
  rig.clock.advance(320ms);
  EXPECT_EQ(sampler.pass(reader->get()), 500ms);
  EXPECT_EQ(sent, std::vector<std::string>{"light"});
  // A white window comes behind the bar's band: dark again, past the threshold.
  paint({280, 480, 240, 80}, 255);
  EXPECT_EQ(sampler.pass(reader->get()), 500ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"light", "dark"}));
}

}  // namespace
}  // namespace lumo::surfaces
