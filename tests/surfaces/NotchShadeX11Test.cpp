// The shade read from a real X screen (Xvfb with a black root, windows painted by the test): the
// area reader gives the pixels as shown, refuses areas off the screen, and the sampler tells the
// tone of the band around the bar as the screen under it changes.
#include "platform/ScreenCapture.h"
#include "surfaces/NotchShade.h"

#include "ShadeRig.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using records::R;

// Xvfb on a display of its own choosing, and a connection that paints windows on it.
class XScreen {
 public:
  bool start(const std::filesystem::path& folder) {
    if (!testing::find_program("Xvfb")) return false;
    const std::filesystem::path display_file = folder / "display";
    m_xvfb = testing::BackgroundTool::start(
        {"Xvfb", "-displayfd", "1", "-br", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, display_file);
    if (!m_xvfb) return false;
    std::string number;
    // Xvfb writes the display's number once it accepts connections.
    for (int attempt = 0; attempt < 2000 && number.empty(); ++attempt) {
      std::ifstream in(display_file);
      std::getline(in, number);
      if (number.empty()) std::this_thread::sleep_for(10ms);
    }
    if (number.empty()) return false;
    m_name = ":" + number;
    setenv("DISPLAY", m_name.c_str(), 1);
    m_painter = XOpenDisplay(m_name.c_str());
    return m_painter != nullptr;
  }
  ~XScreen() {
    if (m_painter) XCloseDisplay(m_painter);
  }

  // A window of plain grey `value` at `rect`, above everything, shown before this returns.
  void paint(R rect, std::uint8_t value) {
    const int screen = DefaultScreen(m_painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = (static_cast<unsigned long>(value) << 16) | (value << 8) | value;
    Window window = XCreateWindow(m_painter, RootWindow(m_painter, screen), rect.x, rect.y,
                                  static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h), 0,
                                  DefaultDepth(m_painter, screen), InputOutput, DefaultVisual(m_painter, screen),
                                  CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(m_painter, window);
    XSync(m_painter, False);
  }

 private:
  std::unique_ptr<testing::BackgroundTool> m_xvfb;
  std::string m_name;
  Display* m_painter = nullptr;
};

class NotchShadeX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start(folder.path())) GTEST_SKIP() << "no X server (Xvfb) to read";
  }

  testing::TempDir folder;
  XScreen x;
};

TEST_F(NotchShadeX11Test, ReaderGivesThePixelsAsShown) {
  x.paint({100, 100, 50, 40}, 255);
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
  x.paint({300, 500, 200, 40}, 255);
  rig.rest(NotchArea{0, 0, 200, 40});
  rig.clock.advance(320ms);
  EXPECT_EQ(sampler.pass(reader->get()), 500ms);
  EXPECT_EQ(sent, std::vector<std::string>{"light"});
  // A white window comes behind the bar's band: dark again, past the threshold.
  x.paint({280, 480, 240, 80}, 255);
  EXPECT_EQ(sampler.pass(reader->get()), 500ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"light", "dark"}));
}

}  // namespace
}  // namespace lumo::surfaces
