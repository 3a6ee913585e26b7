// Screenshots on a real X server (Xvfb with openbox, a black root): the displays in their order
// and the windows of known colours read back from the PNG bytes, a window covered, minimized,
// black or closed refused with its reason, no display at all; and the PNG writer's conversion,
// its check of the pixel buffer and its folders.
#include "platform/ScreenCapture.h"
#include "platform/ScreenshotPng.h"

#include "Matchers.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "XDesktop.h"
#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumo::platform {
namespace {

namespace fs = std::filesystem;
using records::R;
using testing::TestWindow;
using testing::XDesktop;
using testing::XDesktopOptions;

// Pixels are packed row by row, three bytes each, with no padding between rows. In an image 10
// wide, the pixel at x 5, y 2 starts at byte (2 * 10 + 5) * 3 = 75. Nothing checks the
// coordinates, so they must lie inside the image.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The PNG decoded by libpng as 8-bit RGB; nothing when it isn't a PNG.
std::optional<Decoded> decode(const std::string& png) {
  png_image image{};
  // libpng's simplified API needs the version set, and the rest zeroed, before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Set between the two reads: the first call fills in the file's own format, and this one asks
  // for a conversion. It must come before the buffer is sized, since PNG_IMAGE_SIZE works from the
  // format: 1280x800 in RGB needs 3,072,000 bytes.
  image.format = PNG_FORMAT_RGB;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, which is what at() counts on.
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Reads in binary so that the bytes can be compared with the encoded PNG. A file that can't be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

constexpr std::array<std::uint8_t, 3> kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlack{0, 0, 0};

// Each test gets a desktop of its own, which goes away with the fixture.
class ScreenCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{1280, 800, true, std::nullopt, true});
    // Skipping in SetUp also keeps the test body from running, so the bodies can use desk without
    // checking it for null.
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
  }
  std::unique_ptr<XDesktop> desk;
};

TEST_F(ScreenCaptureX11, DisplaysComeBackAsPngsOfWhatTheScreenShowsPrimaryFirst) {
  auto red = desk->open_window(TestWindow{{100, 100, 200, 150}, "red", "LumoRed", 0xFF0000});
  auto green = desk->open_window(TestWindow{{900, 400, 160, 120}, "green", "LumoGreen", 0x00FF00});
  ASSERT_TRUE(red && green);

  auto one = capture_displays_png(false);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].first, 1);
  auto whole = decode((*one)[0].second);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 1280u);
  EXPECT_EQ(whole->height, 800u);
  // The point lies well inside the red window, which spans 100 to 300 across and 100 to 250 down,
  // so a small shift by a window frame doesn't matter. The green point is chosen the same way, and
  // (5, 790) is outside both windows.
  EXPECT_EQ(whole->at(200, 200), kRed);
  EXPECT_EQ(whole->at(980, 480), kGreen);
  EXPECT_EQ(whole->at(5, 790), kBlack);

  // Two monitors, the left one primary: numbered in that order, each its own part of the screen.
  // The window manager may move the windows to fit the new monitors: their middles are read anew.
  ASSERT_TRUE(desk->split_monitors(640));
  auto desktop = create_x11_desktop();
  ASSERT_TRUE(desktop);
  // Gives the middle of a window's inner area in coordinates of the whole screen, not of one
  // monitor.
  auto middle = [&](std::uint64_t window) {
    const R rect = (*desktop)->client_rect(NativeWindow{window}).value_or(R{});
    return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(rect.x + rect.w / 2), std::uint32_t(rect.y + rect.h / 2));
  };
  const auto [red_x, red_y] = middle(*red);
  const auto [green_x, green_y] = middle(*green);
  // Each window must still be on its own half. The check on green also guards the unsigned
  // subtraction below, which would wrap round for a value under 640.
  ASSERT_LT(red_x, 640u);
  ASSERT_GE(green_x, 640u);
  auto both = capture_displays_png(true);
  ASSERT_TRUE(both) << both.error().message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].first, 1);
  EXPECT_EQ((*both)[1].first, 2);
  auto left = decode((*both)[0].second), right = decode((*both)[1].second);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->width, 640u);
  EXPECT_EQ(right->width, 640u);
  EXPECT_EQ(left->at(red_x, red_y), kRed);
  // The second image starts at screen column 640, so a screen x of 980 is column 340 in it.
  EXPECT_EQ(right->at(green_x - 640, green_y), kGreen);
  EXPECT_EQ(right->at(2, 2), kBlack);
  // With two monitors present, false still gives just the first in display order.
  auto first_only = capture_displays(false);
  ASSERT_TRUE(first_only);
  ASSERT_EQ(first_only->size(), 1u);
  EXPECT_EQ((*first_only)[0].second.width, 640);
}

TEST_F(ScreenCaptureX11, AWindowIsReadWithItsFrameOnlyWhileNothingCoversIt) {
  auto red = desk->open_window(TestWindow{{200, 150, 240, 160}, "red", "LumoRed", 0xFF0000});
  ASSERT_TRUE(red) << red.error().message();
  auto desktop = create_x11_desktop();
  ASSERT_TRUE(desktop);
  const NativeWindow window{*red};
  // The outer rectangle includes the window manager's frame. The image must have this size, not
  // the 240x160 asked for.
  const std::optional<R> outer = (*desktop)->window_rect(window);
  ASSERT_TRUE(outer);

  auto image = capture_window_image(window);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, outer->w);
  EXPECT_EQ(image->height, outer->h);
  auto png = encode_screenshot_png(*image);
  ASSERT_TRUE(png);
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded);
  // The middle of the outer rectangle falls in the red content, clear of the frame.
  EXPECT_EQ(decoded->at(std::uint32_t(outer->w / 2), std::uint32_t(outer->h / 2)), kRed);

  // Covered by another window: the screen there is not the window's.
  auto cover = desk->open_window(TestWindow{{300, 200, 100, 100}, "cover", "LumoCover", 0x00FF00});
  // The cover is asked for at 300 to 400 across and 200 to 300 down, inside the red window, so it
  // hides only a part of it. That is enough for a refusal.
  ASSERT_TRUE(cover);
  EXPECT_THAT(capture_window_image(window),
              lumo::testing::FailsWith("the window couldn't draw itself, and it isn't alone in front"));
  desk->close_window(*cover);
  // Closing and repainting take the X server a moment, so the capture is retried until it works
  // again.
  ASSERT_TRUE(desk->wait_until([&] { return bool(capture_window_image(window)); }));

  // Minimized.
  const auto minimized = desk->minimize_window(*red);
  ASSERT_TRUE(minimized) << minimized.error().message();
  // The window manager minimizes in its own time. Without this wait the capture could still find
  // the window on screen.
  ASSERT_TRUE(desk->wait_until([&] { return (*desktop)->window_state(window).hidden; }));
  EXPECT_THAT(capture_window_image(window), lumo::testing::FailsWith("the window is minimized"));

  // A window that shows nothing but black (unmanaged: no frame of the window manager's).
  TestWindow dark{{600, 300, 120, 80}, "black", "LumoBlack", 0x000000};
  // Must be set before the window is opened, as the window manager decides then whether to frame
  // it. A frame in another colour would keep the capture from being all black.
  dark.override_redirect = true;
  auto black = desk->open_window(dark);
  ASSERT_TRUE(black) << black.error().message();
  EXPECT_THAT(capture_window_image(NativeWindow{*black}), lumo::testing::FailsWith("the screen came back black"));

  // Closed before its capture.
  desk->close_window(*red);
  EXPECT_THAT(capture_window_image(window), lumo::testing::FailsWith("the window isn't open"));
  // The zero handle gets the same answer as a window that has been closed.
  EXPECT_THAT(capture_window_image(NativeWindow{0}), lumo::testing::FailsWith("the window isn't open"));
}

TEST(ScreenCapture, WithoutADisplayNothingIsCaptured) {
  // A null value removes DISPLAY for this test, and the guard puts the old state back at the end.
  lumo::testing::ScopedEnv no_display("DISPLAY", nullptr);
  EXPECT_THAT(capture_displays_png(true), lumo::testing::FailsWith("no screen to capture"));
  // The missing screen is reported before the window is looked up, or this would say that the
  // window isn't open.
  EXPECT_THAT(capture_window_image(NativeWindow{42}), lumo::testing::FailsWith("no screen to capture"));
}

TEST(ScreenCapture, DisplayOrderPutsThePrimaryFirstThenLeftToRightThenTopToBottom) {
  // "p" leads although it is furthest right of the usable ones. "a" and "b" share x 0, so y
  // decides between them (0 before 1080), and "c" at 1920 follows. "empty" has no width and is
  // left out.
  const std::vector<MonitorInfo> monitors = {
      {"c", {1920, 0, 1280, 1024}, {}, 1.0, false}, {"empty", {5000, 0, 0, 600}, {}, 1.0, false},
      {"b", {0, 1080, 1920, 1080}, {}, 1.0, false}, {"a", {0, 0, 1920, 1080}, {}, 1.0, false},
      {"p", {3200, 0, 800, 600}, {}, 1.0, true},
  };
  std::vector<std::string> names;
  for (const MonitorInfo& monitor : display_order(monitors)) names.push_back(monitor.name);
  EXPECT_THAT(names, ::testing::ElementsAre("p", "a", "b", "c"));
}

// The desk simulator's monitors, with the capture of some of them refused.
class RefusingDesk final : public Desktop {
 public:
  // A monitor is refused by its left edge, so the monitors of one test need different x values.
  RefusingDesk(std::vector<MonitorInfo> monitors, std::vector<std::int32_t> refused_x)
      : m_monitors(std::move(monitors)), m_refused_x(std::move(refused_x)) {}
  std::vector<MonitorInfo> monitors() override { return m_monitors; }
  Result<CapturedImage> capture(R rect) override {
    if (std::ranges::find(m_refused_x, rect.x) != m_refused_x.end())
      return Error(fmt::format("refused at {}", rect.x));
    // Four bytes for each pixel, as the captured image's buffer requires. The sizes are widened
    // before they are multiplied, so the product isn't worked out in 32 bits.
    return CapturedImage{rect.w, rect.h, std::vector<std::uint8_t>(std::size_t(rect.w) * std::size_t(rect.h) * 4, 1)};
  }
  // From here on the overrides only make the class complete, with empty or neutral answers. The
  // captures below get their results from monitors() and capture().
  std::vector<Panel> panels() override { return {}; }
  std::vector<StackedWindow> stacking(std::size_t) override { return {}; }
  NativeWindow active_window() override { return {}; }
  std::optional<Point> pointer() override { return std::nullopt; }
  bool window_exists(NativeWindow) override { return false; }
  bool window_visible(NativeWindow) override { return false; }
  std::optional<R> window_rect(NativeWindow) override { return std::nullopt; }
  std::optional<R> client_rect(NativeWindow) override { return std::nullopt; }
  WindowState window_state(NativeWindow) override { return {}; }
  WindowKind window_kind(NativeWindow) override { return WindowKind::Normal; }
  std::string window_class(NativeWindow) override { return {}; }
  std::string window_title(NativeWindow) override { return {}; }
  void move_window(NativeWindow, Point) override {}
  void resize_window(NativeWindow, std::int32_t, std::int32_t) override {}
  void set_window_rect(NativeWindow, R) override {}
  void show_without_activating(NativeWindow) override {}
  void hide_window(NativeWindow) override {}
  void set_keep_above(NativeWindow, bool) override {}
  void raise_window(NativeWindow) override {}
  bool give_foreground(NativeWindow) override { return false; }
  void demand_attention(NativeWindow) override {}
  DeskChange wait_for_change(std::chrono::milliseconds, DeskChange) override { return DeskChange::Timeout; }
  void wake() override {}

 private:
  std::vector<MonitorInfo> m_monitors;
  std::vector<std::int32_t> m_refused_x;
};

TEST(ScreenCapture, ADisplayThatCantBeReadIsSkippedWithItsNumberAndTheLastFailureIsKept) {
  const std::vector<MonitorInfo> three = {{"a", {0, 0, 4, 4}, {}, 1.0, true},
                                          {"b", {4, 0, 4, 4}, {}, 1.0, false},
                                          {"c", {8, 0, 4, 4}, {}, 1.0, false}};
  struct Case {
    std::vector<std::int32_t> refused;
    bool all;
    std::vector<int> numbers;
    std::string error;
  };
  // Numbers follow a display's place in the order, not the count of successes: with the middle one
  // refused, the others stay 1 and 3. An error comes back only when no image was made, and it
  // names the last failure, here display 3. When just the first is wanted and it fails, the second
  // isn't tried in its place.
  const Case cases[] = {
      {{4}, true, {1, 3}, ""},
      {{}, false, {1}, ""},
      {{0, 4, 8}, true, {}, "display 3: refused at 8"},
      {{0}, false, {}, "display 1: refused at 0"},
  };
  for (const Case& c : cases) {
    RefusingDesk desk(three, c.refused);
    auto images = capture_displays(desk, c.all);
    // An empty error text marks a case that must succeed.
    if (!c.error.empty()) {
      EXPECT_THAT(images, lumo::testing::FailsWith(c.error));
      continue;
    }
    ASSERT_TRUE(images) << images.error().message();
    std::vector<int> numbers;
    for (const auto& [number, image] : *images) numbers.push_back(number);
    EXPECT_EQ(numbers, c.numbers);
  }
  // A monitor without area is dropped before any capture, so the answer is that there is no
  // display, not that one failed.
  RefusingDesk none({{"empty", {0, 0, 0, 0}, {}, 1.0, true}}, {});
  EXPECT_THAT(capture_displays(none, true), lumo::testing::FailsWith("no display found"));
}

TEST(ScreenshotPng, PixelsBecomeRgbAndABadBufferIsRefused) {
  // The buffer holds blue, green, red and a fourth byte for each pixel. So 1, 2, 3 becomes 3, 2, 1
  // in the PNG, and the fourth byte has no effect, whether 255 or 0.
  const CapturedImage two{2, 1, {1, 2, 3, 255, 4, 5, 6, 0}};
  auto png = encode_screenshot_png(two);
  ASSERT_TRUE(png) << png.error().message();
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 1u);
  EXPECT_EQ(decoded->rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));

  struct Case {
    CapturedImage image;
    std::string error;
  };
  // The length must be exactly width * height * 4, so one byte too many is refused like four too
  // few. The last two cases need the separate size check: 0x4 pixels do match an empty buffer, and
  // 48 bytes would fit 3x4 if the sign were ignored.
  const Case cases[] = {
      {{2, 2, std::vector<std::uint8_t>(12, 7)}, "The screenshot's pixels are 12 bytes, not the 16 of 2x2 pixels."},
      {{2, 1, std::vector<std::uint8_t>(9, 7)}, "The screenshot's pixels are 9 bytes, not the 8 of 2x1 pixels."},
      {{0, 4, {}}, "The screenshot is empty (0x4 pixels)."},
      {{-3, 4, std::vector<std::uint8_t>(48, 0)}, "The screenshot is empty (-3x4 pixels)."},
  };
  for (const Case& c : cases) EXPECT_THAT(encode_screenshot_png(c.image), lumo::testing::FailsWith(c.error));
}

TEST(ScreenshotPng, TheFileGetsItsFoldersAndAFolderThatCantBeMadeWritesNothing) {
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  const std::string png = *encode_screenshot_png(CapturedImage{1, 1, {9, 8, 7, 0}});

  // Neither "a" nor "b" exists yet, so the write has to make both.
  const fs::path deep = dir.path() / "a" / "b" / "shot.png";
  ASSERT_TRUE(write_screenshot_png(deep, png, clock, log));
  EXPECT_EQ(read_file(deep), png);
  // Written again over the old file, whole.
  ASSERT_TRUE(write_screenshot_png(deep, png + "", clock, log));
  EXPECT_EQ(read_file(deep), png);

  // The temporary stream closes at the end of this statement, leaving a regular file where the
  // next path needs a folder.
  std::ofstream(dir.path() / "file") << "x";
  const fs::path blocked = dir.path() / "file" / "sub" / "shot.png";
  auto refused = write_screenshot_png(blocked, png, clock, log);
  ASSERT_FALSE(refused);
  // Only the prefix is compared, since the rest of the message can differ between systems.
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("screenshots folder: "));
  EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace lumo::platform
