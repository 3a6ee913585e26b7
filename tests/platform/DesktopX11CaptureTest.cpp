// The screen's pixels on a real X server (Xvfb, no window manager): the desktop's capture and the
// shade's area reader read alike, the capture keeps what lies off the screen black, and the
// reader's connection leaves the process's X error handling to its owners: other connections'
// errors still reach theirs, and a server that goes away ends no process. The desktop layer's
// error handler also hands other connections' errors on without going round in circles.
// GoogleTest before Xlib, whose None and Bool macros would rename GoogleTest's own declarations.
#include <gtest/gtest.h>

#include "platform/Desktop.h"
#include "platform/ScreenCapture.h"
#include "platform/detail/X11Display.h"

#include "XDesktop.h"

#include <X11/Xlib.h>

namespace lumo::platform {
namespace {

using records::R;
using testing::TestWindow;
using testing::XDesktop;
using testing::XDesktopOptions;

// The blue, green and red bytes of the pixel at (x, y) of an image.
std::array<std::uint8_t, 3> bgr(const CapturedImage& image, std::int32_t x, std::int32_t y) {
  const std::uint8_t* at = &image.pixels[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4];
  return {at[0], at[1], at[2]};
}

TEST(DesktopX11Capture, TheDesktopAndTheAreaReaderReadAlikeAndOffTheScreenIsBlack) {
  auto started = XDesktop::start(XDesktopOptions{800, 600, false, std::nullopt});
  if (!started) GTEST_SKIP() << started.error().message();
  XDesktop& desk = **started;
  auto opened = desk.open_window(TestWindow{{0, 100, 50, 40}, "red", "LumoRed", 0xFF0000});
  ASSERT_TRUE(opened) << opened.error().message();
  auto desktop = create_x11_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message();
  auto reader = open_screen_area_reader();
  ASSERT_TRUE(reader) << reader.error().message();

  for (const R& area : {R{0, 90, 70, 60}, R{20, 110, 4, 2}}) {
    auto shown = (*desktop)->capture(area);
    ASSERT_TRUE(shown) << shown.error().message();
    auto read = (*reader)->read_area(area);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(shown->pixels, read->pixels);
    EXPECT_EQ(bgr(*shown, 20 - area.x, 110 - area.y), (std::array<std::uint8_t, 3>{0, 0, 255}));
  }

  // Half of it to the left of the screen, and a row below it: those stay black, the rest is read.
  auto edge = (*desktop)->capture({-10, 590, 30, 20});
  ASSERT_TRUE(edge) << edge.error().message();
  ASSERT_EQ(edge->pixels.size(), 30u * 20 * 4);
  auto inside = (*reader)->read_area({0, 590, 20, 10});
  ASSERT_TRUE(inside) << inside.error().message();
  for (std::int32_t y = 0; y < 20; ++y)
    for (std::int32_t x = 0; x < 30; ++x) {
      const bool on_screen = x >= 10 && y < 10;
      ASSERT_EQ(bgr(*edge, x, y), on_screen ? bgr(*inside, x - 10, y) : (std::array<std::uint8_t, 3>{0, 0, 0}))
          << x << "," << y;
    }
  auto off = (*desktop)->capture({900, 0, 8, 8});
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ(off->pixels, std::vector<std::uint8_t>(8 * 8 * 4, 0));
  // The reader, for the shade, takes only areas wholly on the screen.
  for (const R& area : {R{790, 590, 20, 20}, R{-1, 0, 5, 5}, R{0, 0, 0, 5}, R{70000, 0, 5, 5}})
    EXPECT_FALSE((*reader)->read_area(area)) << area.x << "," << area.y;
}

int g_foreign_errors = 0;
int note_foreign_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

// A request that fails on the connection: a question about a window it has just destroyed.
void ask_about_a_gone_window(Display* display) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, window);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  XSync(display, False);
}

TEST(DesktopX11Capture, TheReaderLeavesErrorsToTheirConnectionsAndOutlivesTheServer) {
  auto started = XDesktop::start(XDesktopOptions{800, 600, false, std::nullopt});
  if (!started) GTEST_SKIP() << started.error().message();
  XDesktop& desk = **started;
  // The handler another part of the process (GDK) keeps for its own connection.
  const XErrorHandler before = XSetErrorHandler(&note_foreign_error);
  g_foreign_errors = 0;
  auto own = detail::X11Display::open();
  ASSERT_TRUE(own) << own.error().message();
  Display* foreign = XOpenDisplay(desk.display().c_str());
  ASSERT_NE(foreign, nullptr);
  auto reader = open_screen_area_reader();
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_TRUE((*reader)->read_area({0, 0, 4, 4}));

  const std::uint64_t own_errors = own->errors();
  ask_about_a_gone_window(own->get());
  EXPECT_EQ(own->errors(), own_errors + 1);
  ask_about_a_gone_window(foreign);
  EXPECT_EQ(g_foreign_errors, 1);
  XCloseDisplay(foreign);

  desk.kill_server();
  EXPECT_FALSE((*reader)->read_area({0, 0, 4, 4}));
  EXPECT_FALSE((*reader)->read_area({0, 0, 4, 4}));
  reader->reset();
  XSetErrorHandler(before);
}

// A handler like the test desktop's or a toolkit's: it hands every error on to the one that was
// there before it.
XErrorHandler g_chained_before = nullptr;
int g_chained_errors = 0;
int chain_error(Display* display, XErrorEvent* event) {
  ++g_chained_errors;
  return g_chained_before ? g_chained_before(display, event) : 0;
}

TEST(DesktopX11Capture, ErrorsOfOtherConnectionsAreHandedOnOnceWhenTheHandlersChainBothWays) {
  auto started = XDesktop::start(XDesktopOptions{800, 600, false, std::nullopt});
  if (!started) GTEST_SKIP() << started.error().message();
  const XErrorHandler before = XSetErrorHandler(&note_foreign_error);
  // The chaining handler comes before the desktop layer's first connection and again after it,
  // so each has the other as the one before.
  g_chained_before = XSetErrorHandler(&chain_error);
  auto own = detail::X11Display::open();
  ASSERT_TRUE(own) << own.error().message();
  g_chained_before = XSetErrorHandler(&chain_error);
  Display* foreign = XOpenDisplay((*started)->display().c_str());
  ASSERT_NE(foreign, nullptr);
  g_chained_errors = 0;
  ask_about_a_gone_window(foreign);
  EXPECT_EQ(g_chained_errors, 2);  // once from Xlib, once handed back by the desktop layer
  XCloseDisplay(foreign);
  XSetErrorHandler(before);
}

}  // namespace
}  // namespace lumo::platform
