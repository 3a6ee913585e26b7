// The notch bar's shade: the band sampled around the bar, its mean luma with the bar itself left
// out, the tone's hysteresis, the record's change rules, and the sampler's passes (the still time,
// the pace, what stops a sample, the forced announcement) over a screen that paints on demand.
#include "surfaces/NotchShade.h"

#include "platform/ScreenCapture.h"

#include "Eventually.h"
#include "ShadeRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using records::R;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NotchShadeTest, SampleRegionAroundTheBar) {
  const R screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    NotchArea rest;
    std::int32_t ox, oy;
    double scale;
    R monitor;
    std::optional<ShadeRegion> region;
  };
  const Case cases[] = {
      {"plain", {10, 5, 100, 20}, 700, 1000, 1.0, screen, ShadeRegion{{704, 999, 112, 32}, {708, 1003, 104, 24}}},
      // 260 logical pixels at 1.5 give 408 physical ones (sampled by nobody); 250 give 393.
      {"wide at 1.5", {0, 0, 260, 20}, 100, 100, 1.5, screen, ShadeRegion{{91, 91, 408, 48}, {97, 97, 396, 36}}},
      {"narrower at 1.5", {0, 0, 250, 20}, 100, 100, 1.5, screen, ShadeRegion{{91, 91, 393, 48}, {97, 97, 381, 36}}},
      {"scale 0 counts as 1", {10, 5, 100, 20}, 700, 1000, 0, screen, ShadeRegion{{704, 999, 112, 32}, {708, 1003, 104, 24}}},
      {"NaN scale counts as 1", {10, 5, 100, 20}, 700, 1000, kNaN, screen,
       ShadeRegion{{704, 999, 112, 32}, {708, 1003, 104, 24}}},
      // The band runs off the monitor's bottom and left: clipped there, the inner rectangle not.
      {"clipped", {0, 0, 100, 40}, 0, 1040, 1.0, screen, ShadeRegion{{0, 1034, 106, 46}, {-2, 1038, 104, 44}}},
      {"second monitor's own origin", {0, 0, 100, 40}, 1920, 0, 1.0, {1920, 0, 1280, 1024},
       ShadeRegion{{1920, 0, 106, 46}, {1918, -2, 104, 44}}},
      {"wholly off the monitor", {0, 0, 100, 40}, 3000, 0, 1.0, screen, std::nullopt},
      {"width 0", {10, 5, 0, 20}, 700, 1000, 1.0, screen, std::nullopt},
      {"negative height", {10, 5, 100, -1}, 700, 1000, 1.0, screen, std::nullopt},
      {"NaN width", {10, 5, kNaN, 20}, 700, 1000, 1.0, screen, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shade_sample_region(c.rest, c.ox, c.oy, c.scale, c.monitor), c.region) << c.name;
}

// A capture of `area` with the pixels inside `bar` painted `bar_value` and the rest `value`.
std::vector<std::uint8_t> painted(R area, std::uint8_t value, R bar = {}, std::uint8_t bar_value = 0) {
  std::vector<std::uint8_t> pixels;
  for (std::int32_t y = area.y; y < area.y + area.h; ++y)
    for (std::int32_t x = area.x; x < area.x + area.w; ++x) {
      const bool in_bar = bar.x <= x && x < bar.x + bar.w && bar.y <= y && y < bar.y + bar.h;
      const std::uint8_t v = in_bar ? bar_value : value;
      pixels.insert(pixels.end(), {v, v, v, 0});
    }
  return pixels;
}

TEST(NotchShadeTest, MeanLumaLeavesTheBarOut) {
  const R capture{100, 100, 20, 10};
  const R bar{102, 102, 16, 6};
  {
    // A white bar on black: only the black band counts.
    const auto pixels = painted(capture, 0, bar, 255);
    const ShadeMean mean = notch_shade_tone(pixels.data(), pixels.size(), capture, bar);
    EXPECT_TRUE(mean.counted);
    EXPECT_DOUBLE_EQ(mean.luma, 0.0);
  }
  {
    const auto pixels = painted(capture, 255, bar, 0);
    EXPECT_NEAR(notch_shade_tone(pixels.data(), pixels.size(), capture, bar).luma, 1.0, 1e-9);
  }
  {
    // BT.709 weights on the bytes B, G, R; the fourth byte is ignored.
    const std::vector<std::uint8_t> pixels = {0, 0, 255, 255, 0, 255, 0, 7, 255, 0, 0, 0};
    const ShadeMean mean = notch_shade_tone(pixels.data(), pixels.size(), {0, 0, 3, 1}, {});
    EXPECT_NEAR(mean.luma, (0.2126 + 0.7152 + 0.0722) / 3, 1e-9);
  }
  {
    // A buffer shorter than the capture: only the whole pixels inside it count.
    std::vector<std::uint8_t> pixels = painted({0, 0, 2, 1}, 255);
    pixels.resize(6);
    const ShadeMean mean = notch_shade_tone(pixels.data(), pixels.size(), {0, 0, 2, 2}, {});
    EXPECT_TRUE(mean.counted);
    EXPECT_NEAR(mean.luma, 1.0, 1e-9);
  }
  {
    // Everything inside the bar, or no bytes at all: nothing counted.
    const auto pixels = painted(capture, 255);
    EXPECT_FALSE(notch_shade_tone(pixels.data(), pixels.size(), capture, capture).counted);
    EXPECT_FALSE(notch_shade_tone(nullptr, 0, capture, bar).counted);
  }
}

TEST(NotchShadeTest, ToneTurnsOnlyPastTheThresholds) {
  struct Case {
    ShadeTone from;
    double luma;
    ShadeTone to;
  };
  const Case cases[] = {
      {ShadeTone::Dark, 1.0, ShadeTone::Dark},   {ShadeTone::Dark, 0.0, ShadeTone::Light},
      {ShadeTone::Dark, 0.38, ShadeTone::Dark},  {ShadeTone::Dark, 0.3799, ShadeTone::Light},
      {ShadeTone::Dark, 0.5, ShadeTone::Dark},   {ShadeTone::Light, 0.62, ShadeTone::Light},
      {ShadeTone::Light, 0.6201, ShadeTone::Dark}, {ShadeTone::Light, 0.5, ShadeTone::Light},
      {ShadeTone::Light, 0.0, ShadeTone::Light},
  };
  for (const Case& c : cases)
    EXPECT_EQ(next_shade_tone(c.from, c.luma), c.to) << shade_tone_text(c.from) << " at " << c.luma;
}

TEST(NotchShadeTest, RestChangesCountOnlyRealChanges) {
  testing::FakeClock clock;
  NotchClock notch_clock(clock);
  NotchShade shade(notch_clock);
  EXPECT_FALSE(shade.take_force());
  shade.set_rest(std::nullopt);
  EXPECT_EQ(shade.generation(), 0u);
  EXPECT_FALSE(shade.take_force());

  shade.set_rest(NotchArea{1, 2, 3, 4});
  EXPECT_EQ(shade.generation(), 1u);
  const std::uint64_t first = shade.change_time();
  EXPECT_GT(first, 0u);
  EXPECT_TRUE(shade.take_force());
  EXPECT_FALSE(shade.take_force());

  // The same rectangle later: no change, but the next sample is announced.
  clock.advance(100ms);
  shade.set_rest(NotchArea{1, 2, 3, 4});
  EXPECT_EQ(shade.generation(), 1u);
  EXPECT_EQ(shade.change_time(), first);
  EXPECT_TRUE(shade.take_force());

  shade.set_rest(NotchArea{1, 2, 3, 5});
  EXPECT_EQ(shade.generation(), 2u);
  EXPECT_EQ(shade.change_time(), first + 100);
  // NaN never equals itself: the same NaN rectangle is a change each time.
  shade.set_rest(NotchArea{kNaN, 2, 3, 5});
  shade.set_rest(NotchArea{kNaN, 2, 3, 5});
  EXPECT_EQ(shade.generation(), 4u);
  shade.take_force();
  shade.set_rest(std::nullopt);
  EXPECT_EQ(shade.generation(), 5u);
  EXPECT_FALSE(shade.take_force());
  EXPECT_EQ(shade.rest(), std::nullopt);
}

// A screen painted one grey; the areas read are kept.
class PaintedScreen final : public platform::ScreenAreaReader {
 public:
  bool input_desktop_open() override { return open; }
  Result<platform::CapturedImage> read_area(R area) override {
    reads.push_back(area);
    if (fail) return Error("The X server did not give the screen's pixels.");
    if (while_reading) while_reading();
    return platform::CapturedImage{area.w, area.h, painted(area, grey)};
  }

  std::uint8_t grey = 255;
  bool open = true;
  bool fail = false;
  std::function<void()> while_reading;
  std::vector<R> reads;
};

NotchPlacement bar_placement() {
  NotchPlacement placement;
  placement.monitor = "DP-1";
  placement.x = 700;
  placement.y = 1000;
  placement.width = 400;
  placement.height = 40;
  placement.monitor_rect = {0, 0, 1920, 1080};
  placement.scale = 1.0;
  return placement;
}

class NotchShadeSamplerTest : public ::testing::Test, protected testing::ShadeRig {
 protected:
  NotchShadeSamplerTest() : ShadeRig(bar_placement()) {}

  NotchShadeSampler sampler{parts()};
  PaintedScreen screen;
};

TEST_F(NotchShadeSamplerTest, SamplesOnceStillAndAnnouncesWithHysteresis) {
  // Nothing to sample until the bar rests somewhere: park until woken.
  EXPECT_EQ(sampler.pass(&screen), std::nullopt);

  rest(NotchArea{10, 5, 100, 20});
  clock.advance(100ms);
  EXPECT_EQ(sampler.pass(&screen), 220ms);
  clock.advance(219ms);
  EXPECT_EQ(sampler.pass(&screen), 1ms);
  EXPECT_TRUE(screen.reads.empty());

  // Still for 320 ms: the band is read; white keeps dark, and the new rectangle forces the news.
  clock.advance(1ms);
  EXPECT_EQ(sampler.pass(&screen), 500ms);
  EXPECT_EQ(screen.reads, (std::vector<R>{{704, 999, 112, 32}}));
  EXPECT_EQ(sent, (std::vector<std::string>{"dark"}));

  // Unchanged: nothing more is sent.
  EXPECT_EQ(sampler.pass(&screen), 500ms);
  EXPECT_EQ(sent.size(), 1u);
  // Black turns it light at once; a mid grey never turns it back; white does.
  screen.grey = 0;
  sampler.pass(&screen);
  screen.grey = 128;
  sampler.pass(&screen);
  screen.grey = 255;
  sampler.pass(&screen);
  EXPECT_EQ(sent, (std::vector<std::string>{"dark", "light", "dark"}));

  // The same rectangle again: no new wait, but the next sample is announced.
  rest(NotchArea{10, 5, 100, 20});
  EXPECT_EQ(sampler.pass(&screen), 500ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"dark", "light", "dark", "dark"}));
  EXPECT_EQ(sampler.tone(), ShadeTone::Dark);

  // Cleared: the sampler sleeps until woken; the tone stays.
  rest(std::nullopt);
  EXPECT_EQ(sampler.pass(&screen), std::nullopt);
  EXPECT_EQ(screen.reads.size(), 6u);
}

TEST_F(NotchShadeSamplerTest, NothingIsReadWhileSomethingStandsInTheWay) {
  rest(NotchArea{10, 5, 100, 20});
  clock.advance(320ms);
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"hidden for a full-screen window", [&] { watch.swap_suppressed(true); }},
      {"the screen is locked", [&] { screen.open = false; }},
      {"wider than 400 pixels", [&] { rest(NotchArea{0, 0, 400, 20}); clock.advance(320ms); }},
      {"off the monitor", [&] { rest(NotchArea{5000, 0, 100, 20}); clock.advance(320ms); }},
  };
  for (const Case& c : cases) {
    watch.swap_suppressed(false);
    screen.open = true;
    rest(NotchArea{10, 5, 100, 20});
    c.arrange();
    EXPECT_EQ(sampler.pass(&screen), 500ms) << c.name;
    EXPECT_TRUE(screen.reads.empty()) << c.name;
  }
  EXPECT_TRUE(sent.empty());
  // No screen at all: asleep until the next rectangle, nothing sent.
  watch.swap_suppressed(false);
  rest(NotchArea{10, 5, 100, 20});
  clock.advance(320ms);
  EXPECT_EQ(sampler.pass(nullptr), std::nullopt);
  EXPECT_TRUE(sent.empty());
}

TEST_F(NotchShadeSamplerTest, FailedOrOvertakenSamplesSendNothing) {
  rest(NotchArea{10, 5, 100, 20});
  clock.advance(320ms);
  screen.grey = 0;
  screen.fail = true;
  EXPECT_EQ(sampler.pass(&screen), 500ms);
  EXPECT_TRUE(sent.empty());
  // A new rectangle while the capture runs makes the sample worthless.
  screen.fail = false;
  screen.while_reading = [&] { rest(NotchArea{10, 5, 101, 20}); };
  EXPECT_EQ(sampler.pass(&screen), 500ms);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(sampler.tone(), ShadeTone::Dark);
  // No placement yet: retried at the pace.
  NotchState empty{notch_clock};
  NotchShadeSampler unplaced{parts_over(empty)};
  EXPECT_EQ(unplaced.pass(&screen), 500ms);
}

TEST_F(NotchShadeSamplerTest, ThreadSleepsUntilTheCommandWakesIt) {
  std::atomic<int> opened = 0;
  NotchShadeSampler threaded{parts([&]() -> std::unique_ptr<platform::ScreenAreaReader> {
    ++opened;
    auto black = std::make_unique<PaintedScreen>();
    black->grey = 0;
    return black;
  })};
  std::thread worker([&] { notch_shade_thread(threaded); });
  ASSERT_TRUE(testing::eventually([&] { return opened.load() == 1; }));
  // Parked without a time-out: the command's wake starts the pass; it then waits out the still
  // time on the clock.
  rest(NotchArea{10, 5, 100, 20});
  clock.advance(320ms);
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(sent_mutex);
    return sent == std::vector<std::string>{"light"};
  }));
  threaded.stop();
  worker.join();
  EXPECT_EQ(threaded.tone(), ShadeTone::Light);
}

}  // namespace
}  // namespace lumo::surfaces
