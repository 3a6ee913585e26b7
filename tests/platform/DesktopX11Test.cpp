// The X11 desktop on a real one: Xvfb with openbox and a tint2 panel, read and driven from outside
// with xprop, xdotool and wmctrl, and compared with what the desktop layer answers. Skipped where
// no X server can start.
#include "Eventually.h"
#include "Matchers.h"
#include "ScopedEnv.h"
#include "XDesktop.h"
#include "platform/Desktop.h"
#include "platform/DisplaySetup.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;
using records::Edge;
using records::R;
using testing::PanelSpec;
using testing::TestWindow;
using testing::XDesktop;
using testing::XDesktopOptions;

#define START_DESKTOP(name, ...)                                              \
  auto name##_started = XDesktop::start(__VA_ARGS__);                         \
  if (!name##_started) GTEST_SKIP() << name##_started.error().message();     \
  std::unique_ptr<XDesktop> name = std::move(*name##_started)

std::unique_ptr<Desktop> connect(DeskChange follow = kAnyDeskChange) {
  auto desktop = create_x11_desktop(follow);
  EXPECT_TRUE(desktop) << desktop.error().message();
  return desktop ? std::move(*desktop) : nullptr;
}

std::chrono::nanoseconds thread_cpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The screen (one monitor) without the sides that the panel's strut, as xprop prints it, keeps.
R expected_work(R screen, const std::vector<long>& strut) {
  R work = screen;
  work.x += int(strut[0]);
  work.w -= int(strut[0] + strut[1]);
  work.y += int(strut[2]);
  work.h -= int(strut[2] + strut[3]);
  return work;
}

TEST(DesktopX11, WorkAreaLeavesWhatThePanelKeepsAtEveryEdge) {
  START_DESKTOP(desk, XDesktopOptions{1280, 800, true, std::nullopt});
  auto desktop = connect();
  auto unfollowing = connect(DeskChange::Nothing);
  ASSERT_TRUE(desktop && unfollowing);
  // One connection through all the moves: its monitors follow every change of the panel. One
  // that follows no notices reads them afresh each time.
  struct Row {
    Edge edge;
    int size;
  } rows[] = {{Edge::Bottom, 30}, {Edge::Top, 30}, {Edge::Left, 30}, {Edge::Right, 30},
              {Edge::Bottom, 48}, {Edge::Top, 48}, {Edge::Left, 48}, {Edge::Right, 48}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(records::edge_name(row.edge)) + " " + std::to_string(row.size));
    ASSERT_THAT(desk->set_panel(PanelSpec{row.edge, row.size, false}), testing::IsOk());
    std::vector<long> strut;
    EXPECT_TRUE(desk->wait_until([&] {
      strut = desk->xprop_values(desk->panel_window(), "_NET_WM_STRUT_PARTIAL");
      return strut.size() == 12;
    }));
    ASSERT_EQ(strut.size(), 12u);
    R expected = expected_work({0, 0, 1280, 800}, strut);
    EXPECT_EQ(expected.w * expected.h, row.edge == Edge::Left || row.edge == Edge::Right
                                           ? (1280 - row.size) * 800
                                           : 1280 * (800 - row.size));
    // The panel's notice may still be on its way to this connection: wait for it, not for time.
    EXPECT_TRUE(desk->wait_until([&] { return desktop->monitors().at(0).work == expected; }));
    EXPECT_EQ(unfollowing->monitors().at(0).work, expected);
    std::vector<MonitorInfo> monitors = desktop->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rect, (R{0, 0, 1280, 800}));
    EXPECT_EQ(monitors[0].work, expected);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].scale, 1.0);
    std::vector<Panel> panels = desktop->panels();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].window.id, desk->panel_window());
    EXPECT_FALSE(panels[0].autohide);
  }
  // The pixels inside the panel (now on the right) are its colour.
  auto shown = desktop->capture({1280 - 10, 400, 2, 1});
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->pixels[0], testing::kPanelRgb & 0xFF);
  EXPECT_EQ(shown->pixels[1], (testing::kPanelRgb >> 8) & 0xFF);
  EXPECT_EQ(shown->pixels[2], (testing::kPanelRgb >> 16) & 0xFF);
  ASSERT_THAT(desk->screenshot(XDesktop::screenshot_folder() / "desktop-panel-right.png"), testing::IsOk());
}

// A panel on the second monitor shrinks that monitor's work area from its own origin and leaves
// the first alone.
TEST(DesktopX11, SecondMonitorsWorkAreaFromItsOwnOrigin) {
  START_DESKTOP(desk, XDesktopOptions{2560, 800, true, std::nullopt});
  ASSERT_THAT(desk->split_monitors(1280), testing::IsOk());
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  TestWindow panel{{1280, 760, 1280, 40}, "panel", "LumoPanel", 0x202020, true,
                   {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1280, 2559}};
  auto opened = desk->open_window(panel);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(desk->wait_until([&] { return desktop->monitors().size() == 2 && desktop->monitors()[1].work.h == 760; }));
  std::vector<MonitorInfo> monitors = desktop->monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].name, "left");
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].work, (R{0, 0, 1280, 800}));
  EXPECT_EQ(monitors[1].name, "right");
  EXPECT_FALSE(monitors[1].primary);
  EXPECT_EQ(monitors[1].rect, (R{1280, 0, 1280, 800}));
  EXPECT_EQ(monitors[1].work, (R{1280, 0, 1280, 760}));
  EXPECT_EQ(nearest_monitor(desktop->monitors(), Point{2000, 10})->name, "right");
  EXPECT_EQ(desktop->panels().size(), 1u);

  // The scale is the screen's, from Xft.dpi, and a change of it is a monitors' change.
  ASSERT_TRUE(desk->xprop({"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t144\n"}).ok());
  EXPECT_TRUE(any(desktop->wait_for_change(lumo::testing::kEventuallyLimit, DeskChange::Monitors) & DeskChange::Monitors));
  EXPECT_EQ(desktop->monitors().at(1).scale, 1.5);

  // Back to one monitor: the panel's strut now cuts the whole screen's bottom.
  ASSERT_THAT(desk->join_monitors(), testing::IsOk());
  EXPECT_TRUE(desk->wait_until([&] { return desktop->monitors().size() == 1; }));
  EXPECT_EQ(desktop->monitors().at(0).work, (R{0, 0, 2560, 760}));
}

TEST(DesktopX11, ReadsWindowsAsTheWindowManagerKeepsThem) {
  START_DESKTOP(desk);
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  // A title another program chose is text, whatever it holds.
  const std::string title = "build; rm -rf ~ — «ü»";
  auto opened = desk->open_window(TestWindow{{100, 100, 300, 200}, title, "LumoProbe"});
  ASSERT_TRUE(opened) << opened.error().message();
  NativeWindow window{*opened};
  EXPECT_TRUE(desktop->window_exists(window));
  EXPECT_TRUE(desktop->window_visible(window));
  EXPECT_EQ(desktop->window_title(window), title);
  EXPECT_EQ(desktop->window_class(window), "LumoProbe");
  EXPECT_EQ(desktop->window_kind(window), WindowKind::Normal);

  // openbox draws a frame: the outer rectangle holds the client and the frame extents.
  std::vector<long> extents = desk->xprop_values(window.id, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(extents.size(), 4u);
  auto client = desktop->client_rect(window);
  auto outer = desktop->window_rect(window);
  ASSERT_TRUE(client && outer);
  EXPECT_EQ(client->w, 300);
  EXPECT_EQ(client->h, 200);
  EXPECT_EQ(*outer, (R{client->x - int(extents[0]), client->y - int(extents[2]), 300 + int(extents[0] + extents[1]),
                       200 + int(extents[2] + extents[3])}));
  std::vector<StackedWindow> stack = desktop->stacking(2000);
  auto entry = std::find_if(stack.begin(), stack.end(), [&](const StackedWindow& w) { return w.window == window; });
  ASSERT_NE(entry, stack.end());
  EXPECT_EQ(entry->rect, *outer);
  EXPECT_TRUE(entry->visible);
  EXPECT_FALSE(entry->click_through);
  EXPECT_FALSE(entry->cloaked);
  // A window that lets every press through says so, also when it turns so later.
  desk->set_click_through(window.id, true);
  auto through = [&] {
    for (const StackedWindow& w : desktop->stacking(2000)) {
      if (w.window == window) return w.click_through;
    }
    return false;
  };
  EXPECT_TRUE(desk->wait_until(through));
  desk->set_click_through(window.id, false);
  EXPECT_TRUE(desk->wait_until([&] { return !through(); }));

  struct Row {
    const char* what;
    std::vector<std::string> wmctrl;
    WindowState state;
  } rows[] = {
      {"full screen", {"-b", "add,fullscreen"}, {false, true, false, false, false}},
      {"back", {"-b", "remove,fullscreen"}, {}},
      {"maximized", {"-b", "add,maximized_vert,maximized_horz"}, {true, false, false, false, false}},
      {"half maximized", {"-b", "remove,maximized_horz"}, {}},
      {"restored", {"-b", "remove,maximized_vert,maximized_horz"}, {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args{"-i", "-r", std::to_string(window.id)};
    args.insert(args.end(), row.wmctrl.begin(), row.wmctrl.end());
    ASSERT_TRUE(desk->wmctrl(args).ok()) << row.what;
    EXPECT_TRUE(desk->wait_until([&] { return desktop->window_state(window) == row.state; })) << row.what;
  }
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(window.id), "-b", "add,fullscreen"}).ok());
  EXPECT_TRUE(desk->wait_until([&] { return desktop->window_rect(window) == R{0, 0, 1280, 800}; }));
}

TEST(DesktopX11, StackingAndTheActiveWindowAgreeWithTheTools) {
  START_DESKTOP(desk);
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  auto a = desk->open_window(TestWindow{{100, 100, 300, 200}, "a", "LumoA"});
  auto b = desk->open_window(TestWindow{{150, 150, 300, 200}, "b", "LumoB"});
  ASSERT_TRUE(a && b);
  NativeWindow wa{*a}, wb{*b};
  auto position = [&](NativeWindow w) {
    auto stack = desktop->stacking(2000);
    auto it = std::find_if(stack.begin(), stack.end(), [&](const StackedWindow& s) { return s.window == w; });
    return it == stack.end() ? -1 : int(it - stack.begin());
  };
  auto tools_active = [&] { return std::stoull(desk->xdotool({"getactivewindow"}).out); };

  ASSERT_TRUE(desk->xdotool({"windowactivate", "--sync", std::to_string(wa.id)}).ok());
  EXPECT_TRUE(desk->wait_until([&] { return desktop->active_window() == wa; }));
  EXPECT_EQ(tools_active(), wa.id);
  EXPECT_LT(position(wa), position(wb));  // the top comes first
  // _NET_CLIENT_LIST_STACKING lists bottom first.
  std::vector<long> tools_stack = desk->xprop_values(0, "_NET_CLIENT_LIST_STACKING");
  auto ia = std::find(tools_stack.begin(), tools_stack.end(), long(wa.id));
  auto ib = std::find(tools_stack.begin(), tools_stack.end(), long(wb.id));
  EXPECT_GT(ia, ib);

  // Raising B puts it on top without giving it the focus.
  desktop->raise_window(wb);
  EXPECT_TRUE(desk->wait_until([&] { return position(wb) < position(wa); }));
  EXPECT_EQ(desktop->active_window(), wa);

  EXPECT_TRUE(desktop->give_foreground(wb));
  EXPECT_EQ(tools_active(), wb.id);
  EXPECT_EQ(std::vector<long>(desk->xprop_values(0, "_NET_ACTIVE_WINDOW")), std::vector<long>{long(wb.id)});
}

TEST(DesktopX11, MovesShowsAndHidesOurWindowsWithoutTakingTheFocus) {
  START_DESKTOP(desk);
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  auto focused = desk->open_window(TestWindow{{600, 300, 200, 200}, "user's window", "LumoUser"});
  auto ours = desk->open_window(TestWindow{{100, 100, 300, 60}, "bar", "LumoBar"});
  ASSERT_TRUE(focused && ours);
  NativeWindow user{*focused}, bar{*ours};
  ASSERT_TRUE(desk->xdotool({"windowactivate", "--sync", std::to_string(user.id)}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return desktop->active_window() == user; }));

  struct Row {
    const char* what;
    std::function<void()> act;
    R expected;
  } rows[] = {
      {"rect", [&] { desktop->set_window_rect(bar, {40, 700, 500, 50}); }, {40, 700, 500, 50}},
      {"move", [&] { desktop->move_window(bar, {10, 20}); }, {10, 20, 500, 50}},
      {"resize", [&] { desktop->resize_window(bar, 320, 80); }, {10, 20, 320, 80}},
  };
  for (const Row& row : rows) {
    row.act();
    EXPECT_TRUE(desk->wait_until([&] { return desktop->window_rect(bar) == row.expected; }))
        << row.what << ": " << desktop->window_rect(bar)->x << "," << desktop->window_rect(bar)->y;
  }
  desktop->hide_window(bar);
  EXPECT_TRUE(desk->wait_until([&] { return !desktop->window_visible(bar); }));
  desktop->show_without_activating(bar);
  EXPECT_TRUE(desk->wait_until([&] { return desktop->window_visible(bar); }));
  desktop->set_keep_above(bar, true);
  EXPECT_TRUE(desk->wait_until([&] { return desktop->window_state(bar).above; }));
  desktop->demand_attention(bar);
  EXPECT_TRUE(desk->wait_until([&] {
    return desk->xprop({"-id", std::to_string(bar.id), "_NET_WM_STATE"}).out.find("DEMANDS_ATTENTION") !=
           std::string::npos;
  }));
  EXPECT_EQ(desktop->active_window(), user);
}

TEST(DesktopX11, TheWaitSleepsUntilSomethingChanges) {
  START_DESKTOP(desk);
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  (void)desktop->monitors();  // the panels it knows are watched from here on
  // Nothing changes: it returns on its time-out, having used no processor time meanwhile.
  auto cpu_before = thread_cpu();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(desktop->wait_for_change(400ms, DeskChange::Panels | DeskChange::Monitors) & DeskChange::Timeout,
            DeskChange::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_LT(thread_cpu() - cpu_before, 20ms);

  // Another thread wakes it at once.
  std::thread waker([&] { desktop->wake(); });
  EXPECT_TRUE(any(desktop->wait_for_change(1h, DeskChange::Panels) & DeskChange::Woken));
  waker.join();

  // The panel moving to the top wakes it too.
  DeskChange seen = DeskChange::Nothing;
  std::thread watcher([&] { seen = desktop->wait_for_change(20s, DeskChange::Panels); });
  ASSERT_THAT(desk->set_panel(PanelSpec{Edge::Top, 30, false}), testing::IsOk());
  watcher.join();
  EXPECT_TRUE(any(seen & DeskChange::Panels));
  EXPECT_FALSE(any(seen & DeskChange::Timeout));
  EXPECT_EQ(desktop->monitors().at(0).work, (R{0, 30, 1280, 770}));

  // The pointer moving wakes a wait for it: a device's motion, as xdotool's relative move makes
  // (its absolute move only warps the pointer, which no device reports).
  ASSERT_TRUE(desk->xdotool({"mousemove", "500", "400"}).ok());
  std::thread mover([&] { desk->xdotool({"mousemove_relative", "--", "7", "-3"}); });
  EXPECT_TRUE(any(desktop->wait_for_change(20s, DeskChange::Pointer) & DeskChange::Pointer));
  mover.join();
  EXPECT_EQ(desktop->pointer(), (Point{507, 397}));
}

TEST(DesktopX11, AnAutoHidingPanelIsRaisedOnlyWhileItIsOut) {
  START_DESKTOP(desk, XDesktopOptions{1280, 800, true, PanelSpec{Edge::Bottom, 40, true}});
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(desk->xdotool({"mousemove", "600", "300"}).ok());
  EXPECT_TRUE(desk->wait_until([&] {
    auto panels = desktop->panels();
    return panels.size() == 1 && panels[0].autohide && !panels[0].raised;
  }));
  EXPECT_EQ(desktop->monitors().at(0).work, (R{0, 0, 1280, 798}));
  ASSERT_TRUE(desk->xdotool({"mousemove", "600", "799"}).ok());
  EXPECT_TRUE(desk->wait_until([&] {
    auto panels = desktop->panels();
    return panels.size() == 1 && panels[0].raised && panels[0].rect.h == 40;
  }));
  ASSERT_TRUE(desk->xdotool({"mousemove", "600", "300"}).ok());
  EXPECT_TRUE(desk->wait_until([&] { return !desktop->panels().at(0).raised; }));
}

// Windows vanish between two questions, and the server itself may go: the process goes on.
TEST(DesktopX11, AGoneWindowOrAGoneServerAnswersNothing) {
  START_DESKTOP(desk, XDesktopOptions{1280, 800, true, std::nullopt});
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  auto opened = desk->open_window(TestWindow{{10, 10, 100, 100}, "brief", "LumoBrief", 0xFF0000});
  ASSERT_TRUE(opened) << opened.error().message();
  NativeWindow gone{*opened};
  ASSERT_EQ(desktop->stacking(2000).empty(), false);
  auto red = desktop->client_rect(gone);
  ASSERT_TRUE(red);
  auto pixels = desktop->capture({red->x + 10, red->y + 10, 4, 2});
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 4);
  EXPECT_EQ(pixels->pixels.size(), 4u * 2 * 4);
  EXPECT_EQ(pixels->pixels[0], 0);    // blue
  EXPECT_EQ(pixels->pixels[2], 255);  // red
  EXPECT_THAT(desktop->capture({0, 0, 0, 5}), testing::FailsWith("nothing to capture"));

  desk->close_window(gone.id);
  EXPECT_FALSE(desktop->window_exists(gone));
  EXPECT_FALSE(desktop->window_rect(gone));
  EXPECT_EQ(desktop->window_title(gone), "");
  EXPECT_EQ(desktop->window_class(gone), "");
  desktop->move_window(gone, {5, 5});
  desktop->raise_window(gone);
  desktop->set_keep_above(gone, true);
  desktop->demand_attention(gone);
  EXPECT_FALSE(desktop->give_foreground(gone));
  for (const StackedWindow& w : desktop->stacking(2000)) EXPECT_NE(w.window, gone);

  desk->kill_server();
  EXPECT_TRUE(desktop->monitors().empty());
  EXPECT_TRUE(desktop->stacking(2000).empty());
  EXPECT_FALSE(desktop->pointer());
  (void)desktop->wait_for_change(10ms);  // what was noted before the server went
  EXPECT_EQ(desktop->wait_for_change(10ms), DeskChange::Timeout);
  desktop->wake();
  EXPECT_EQ(desktop->wait_for_change(1h), DeskChange::Woken);
}

// A window toolkit that starts after the desktop's connection takes Xlib's handlers for the whole
// process, as GDK does, and ends the process at an error of a connection it doesn't know. Its start
// is wrapped as the shell wraps it: the desktop's errors and its server's end stay the desktop's.
XIOErrorHandler g_rigs_io_handler = nullptr;

TEST(DesktopX11, AToolkitStartingLaterDoesntTakeTheDesktopsErrors) {
  START_DESKTOP(desk, XDesktopOptions{1280, 800, true, std::nullopt});
  // The rig's own: it keeps the rig's connection going and hands every other one to Xlib's, which
  // ends the process.
  g_rigs_io_handler = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(g_rigs_io_handler);
  auto desktop = connect();
  ASSERT_TRUE(desktop);
  auto opened = desk->open_window(TestWindow{{10, 10, 100, 100}, "brief", "LumoBrief", 0xFF0000});
  ASSERT_TRUE(opened) << opened.error().message();
  NativeWindow gone{*opened};
  ASSERT_TRUE(desktop->window_exists(gone));
  with_display_setup_held([] {
    XSetErrorHandler([](Display*, XErrorEvent*) -> int { ::_exit(3); });
    XSetIOErrorHandler([](Display* display) { return g_rigs_io_handler(display); });
  });
  desk->close_window(gone.id);
  EXPECT_EQ(desktop->window_title(gone), "");  // a protocol error on the desktop's connection
  desk->kill_server();
  EXPECT_TRUE(desktop->monitors().empty());
  EXPECT_FALSE(desktop->pointer());
}

// A display server that answers a connection's set-up with one screen and then hangs up: the
// client's next request, still inside Xlib's open, meets a broken connection.
class HangingUpServer {
 public:
  HangingUpServer() {
    for (int number = 901; number < 999 && m_listener < 0; ++number) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0) {
        m_listener = fd;
        m_display = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (m_listener >= 0) m_thread = std::thread([this] { serve(); });
  }
  ~HangingUpServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }
  const std::string& display() const { return m_display; }
  int answered() const { return m_answered; }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[12];
      if (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request) {
        const std::string reply = setup_reply();
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);  // the client's open fails either way
        ++m_answered;
      }
      ::close(client);
    }
  }
  // The set-up's accepted reply, little-endian: no vendor, one pixmap format, one 24-bit screen.
  static std::string setup_reply() {
    std::string body;
    auto put = [&body](std::uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i)
        body.push_back(char((value >> (8 * i)) & 0xFF));
    };
    put(0, 4);           // release
    put(0x00200000, 4);  // resource id base
    put(0x001FFFFF, 4);  // resource id mask
    put(0, 4);           // motion buffer
    put(0, 2);           // vendor length
    put(0xFFFF, 2);      // maximum request length
    put(1, 1);           // screens
    put(1, 1);           // pixmap formats
    put(0, 1);           // image byte order
    put(0, 1);           // bitmap bit order
    put(32, 1);          // scanline unit
    put(32, 1);          // scanline pad
    put(8, 1);           // min keycode
    put(255, 1);         // max keycode
    put(0, 4);
    put(24, 1), put(32, 1), put(32, 1), put(0, 5);  // the pixmap format
    put(0x100, 4);                                  // root
    put(0x20, 4);                                   // colormap
    put(0xFFFFFF, 4), put(0, 4), put(0, 4);         // white, black, input masks
    put(1280, 2), put(800, 2), put(338, 2), put(211, 2), put(1, 2), put(1, 2);
    put(0x21, 4);                                     // root visual
    put(0, 1), put(0, 1), put(24, 1), put(1, 1);      // backing stores, save unders, depth, depths
    put(24, 1), put(0, 1), put(1, 2), put(0, 4);      // the depth, with one visual
    put(0x21, 4), put(4, 1), put(8, 1), put(256, 2);  // TrueColor
    put(0xFF0000, 4), put(0xFF00, 4), put(0xFF, 4), put(0, 4);
    std::string reply;
    reply.push_back(1);
    reply.push_back(0);
    reply += std::string("\x0b\x00\x00\x00", 4);  // protocol 11.0
    const std::size_t words = body.size() / 4;
    reply.push_back(char(words & 0xFF));
    reply.push_back(char(words >> 8));
    return reply + body;
  }

  int m_listener = -1;
  std::string m_display;
  std::thread m_thread;
  std::atomic<int> m_answered{0};
};

// A server that breaks the connection while Xlib still opens it: the open fails, the process goes
// on. The opens run in a child of their own, which ends without the leak check: the half-made
// request Xlib was making when the connection broke can't be freed.
TEST(DesktopX11, AServerThatHangsUpDuringTheOpenFailsIt) {
  HangingUpServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScopedEnv display("DISPLAY", server.display());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool all_failed = true;
    for (int i = 0; i < 3; ++i)
      all_failed = all_failed && !create_x11_desktop(kAnyDeskChange);
    ::_exit(all_failed ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.answered(), 3);
}

}  // namespace
}  // namespace lumo::platform

#undef START_DESKTOP
