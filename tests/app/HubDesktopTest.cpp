// The hub through the whole program on a real X11 desktop (Xvfb with openbox and a tint2 panel),
// with a chat on disk in a real git project: the chat left open in the hub is shown again after a
// restart and after its page's process crashed, and the hub, started maximized, resized and
// restored, takes the user's clicks and keeps the open chat (its transcript and composer) inside
// its column, clear of the right pane; and the maximized hub repaints what another window
// uncovers. The hub's page is WebKitGTK's, so what it
// shows is read from the screen and from the calls its page makes (the bridge's log). Skipped where
// no X server can start.
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "HeadlessPage.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "XDesktop.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using records::R;
using testing::XDesktop;

// The right pane's width and where the chat's row lies in the sidebar, logical pixels of the hub's
// client area (the sidebar lists Home, Create, What's new, the project, then its one chat).
constexpr int kRightPane = 320;
constexpr int kChatRowX = 140;
constexpr int kChatRowY = 221;

class HubDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start();
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    project = home.path() / "shop";
    std::filesystem::create_directories(project);
    for (const std::vector<std::string>& git :
         {std::vector<std::string>{"git", "-C", project.string(), "init", "-q"},
          std::vector<std::string>{"git", "-C", project.string(), "-c", "user.name=Test", "-c",
                                   "user.email=test@example.com", "commit", "-q", "--allow-empty", "-m", "start"}})
      ASSERT_TRUE(testing::run_tool(git).ok());
    platform::DataFolder data{home.path(), clock, log};
    chat = store::create_session(data, project.string(), "claude").id;
    for (int i = 0; i < 12; ++i)
      store::append_transcript_entry(data, project.string(), chat,
                                     nlohmann::ordered_json{{"kind", i % 4 ? "agent" : "user"}, {"text", "Step " + std::to_string(i)}});
    std::filesystem::create_directories(home.path() / ".lumo");
    std::ofstream(home.path() / ".lumo" / "config.json")
        << Json{{"onboarded", true}, {"recent_projects", {{{"folder", project.string()}, {"name", "shop"}}}}}.dump();
  }

  void TearDown() override {
    if (desk && app) {
      // best effort: the picture only helps to see what went wrong
      (void)desk->screenshot(XDesktop::screenshot_folder() / "hub-desktop.png");
    }
    stop();
  }

  // The bridge's log names every call of the hub's page. GTK's and WebKit's own allocations at
  // exit are not this program's to answer for.
  void start_app() {
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "LUMO_BRIDGE_LOG=1",
           "DISPLAY=" + desk->display(), "ASAN_OPTIONS=detect_leaks=0"},
          /*headless=*/false);
  }

  // Waits for `ready`, keeping the program's standard error flowing meanwhile.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s) {
    return desk->wait_until(
        [&] {
          app->wait_for_err("\x01", 0ms);
          return ready();
        },
        limit);
  }

  // How often the hub's page has made the call `command` so far.
  std::size_t calls(const std::string& command) {
    app->wait_for_err("\x01", 0ms);
    const std::string text = app->err();
    const std::string line = "[shell] hub invoked " + command + " #";
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  // The composer of the open chat asks for the agent's commands when it shows: the chat view is up.
  bool chat_shown() { return calls("agent_commands") > 0; }

  std::uint64_t hub_window() { return desk->window_titled("Lumo \u2014 Hub", 60s); }

  R client_of(std::uint64_t window) { return desk->client_area(window); }

  bool maximized(std::uint64_t window) {
    const std::string state = desk->xprop({"-id", std::to_string(window), "_NET_WM_STATE"}).out;
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }

  // The open chat stays in its column: along the composer's row, the right pane shows its own
  // background from its left edge on, as it does in its empty lower part.
  std::string chat_overlaps_pane(const R& client) {
    const int pane = client.x + client.w - kRightPane;
    const int row = client.y + client.h - 50;
    const std::uint32_t background = desk->screen_rgb(pane + kRightPane / 2, client.y + client.h * 2 / 3);
    for (int x = pane + 4; x < pane + kRightPane / 2; x += 4) {
      const std::uint32_t seen = desk->screen_rgb(x, row);
      if (seen != background)
        return fmt::format("at {},{} the right pane shows {:06x}, its background {:06x}", x - pane, row - client.y, seen,
                           background);
    }
    return "";
  }

  // A click on the chat's row in the sidebar reaches the page, which opens the chat again.
  bool click_reaches_the_page(const R& client) {
    const std::size_t before = calls("session_open");
    if (!desk->xdotool({"mousemove", "--sync", std::to_string(client.x + kChatRowX), std::to_string(client.y + kChatRowY),
                        "click", "1"})
             .ok())
      return false;
    return wait_until([&] { return calls("session_open") > before; }, 20s);
  }

  // Each of the steps below: the hub's whole client area takes the pointer, a click reaches the
  // page, and the chat keeps to its column. The window manager and GTK each apply a new size in
  // their own time, so the area and its input shape are read until they agree, or they are said.
  void check_hub(std::uint64_t hub, const char* step) {
    SCOPED_TRACE(step);
    R client = client_of(hub);
    std::vector<R> shape;
    const bool covered = wait_until(
        [&] {
          client = client_of(hub);
          shape = desk->input_shape(hub);
          return shape == std::vector<R>{{0, 0, client.w, client.h}} && client_of(hub) == client;
        },
        20s);
    EXPECT_TRUE(covered) << "the client area is " << client.w << "x" << client.h << ", its input shape "
                         << (shape.size() == 1 ? fmt::format("{},{} {}x{}", shape[0].x, shape[0].y, shape[0].w, shape[0].h)
                                               : fmt::format("{} rectangles", shape.size()));
    EXPECT_TRUE(click_reaches_the_page(client)) << "a click on the sidebar's chat went nowhere";
    std::string overlap;
    EXPECT_TRUE(wait_until([&] { return (overlap = chat_overlaps_pane(client_of(hub))).empty(); }, 20s)) << overlap;
  }

  // The colours the screen shows over `area`, on a grid of points 16 pixels apart, row by row.
  static constexpr int kGrid = 16;
  std::vector<std::uint32_t> picture(const R& area) {
    std::vector<std::uint32_t> seen;
    for (int y = area.y + kGrid / 2; y < area.y + area.h; y += kGrid)
      for (int x = area.x + kGrid / 2; x < area.x + area.w; x += kGrid) seen.push_back(desk->screen_rgb(x, y));
    return seen;
  }

  // How `now` differs from `before`, both pictures of `area`: empty when alike, else how many
  // points differ, the first of them and the screen rectangle that holds them all.
  static std::string picture_change(const R& area, const std::vector<std::uint32_t>& before,
                                    const std::vector<std::uint32_t>& now) {
    const int across = (area.w + kGrid / 2) / kGrid;
    std::size_t differ = 0, first = 0;
    int left = area.x + area.w, top = area.y + area.h, right = area.x, bottom = area.y;
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] == before[i]) continue;
      if (differ++ == 0) first = i;
      const int x = area.x + kGrid / 2 + static_cast<int>(i) % across * kGrid;
      const int y = area.y + kGrid / 2 + static_cast<int>(i) / across * kGrid;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
    if (differ == 0) return "";
    return fmt::format("{} of {} points differ, all within x {}..{}, y {}..{}; the first, at {},{}, shows {:06x}, was {:06x}",
                       differ, now.size(), left, right, top, bottom, area.x + kGrid / 2 + static_cast<int>(first) % across * kGrid,
                       area.y + kGrid / 2 + static_cast<int>(first) / across * kGrid, now[first], before[first]);
  }

  std::unique_ptr<XDesktop> desk;
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::filesystem::path project;
  std::string chat;
};

TEST_F(HubDesktopTest, TheChatLeftOpenInTheHubIsShownAgainAfterARestart) {
  start_app();
  ASSERT_EQ(invoke("hub_show_chat", {{"folder", project.string()}, {"sid", chat}})["ok"], true);
  ASSERT_NE(hub_window(), 0u) << desk->wmctrl({"-l"}).out;
  ASSERT_TRUE(wait_until([&] { return chat_shown(); })) << "the hub never showed the chat; stderr:\n" << app->err();
  stop();

  start_app();
  ASSERT_TRUE(wait_until([&] { return app->err().find("[lumo] reopened: ") != std::string::npos; })) << app->err();
  EXPECT_NE(app->err().find("sid=\"" + chat + "\" hub=true"), std::string::npos) << app->err();
  ASSERT_NE(hub_window(), 0u) << desk->wmctrl({"-l"}).out;
  EXPECT_TRUE(wait_until([&] { return chat_shown(); })) << "the restored hub shows its home, not the chat; stderr:\n"
                                                         << app->err();
}

// A page's process that ends (a crash, the memory limit) would leave its window blank for good: the
// page is loaded again, and the hub shows the chat it showed.
TEST_F(HubDesktopTest, TheHubsPageIsLoadedAgainWhenItsProcessCrashes) {
  start_app();
  ASSERT_EQ(invoke("hub_show_chat", {{"folder", project.string()}, {"sid", chat}})["ok"], true);
  ASSERT_NE(hub_window(), 0u) << desk->wmctrl({"-l"}).out;
  ASSERT_TRUE(wait_until([&] { return chat_shown(); })) << "the hub never showed the chat; stderr:\n"
                                                        << app->err();
  const std::size_t shown = calls("agent_commands");
  std::size_t ended = 0;
  for (pid_t pid : testing::process_ids()) {
    const auto stat = testing::read_proc_stat(pid);
    const auto command = testing::read_proc_file(pid, "cmdline");
    if (stat && stat->parent == app->pid() && command &&
        command->find("WebKitWebProcess") != std::string::npos)
      ended += ::kill(pid, SIGKILL) == 0;
  }
  ASSERT_GT(ended, 0u) << "no page process of the program was found";
  EXPECT_TRUE(wait_until([&] { return calls("agent_commands") > shown; }))
      << "the hub's page never came back; stderr:\n"
      << app->err();
  EXPECT_NE(app->err().find("[shell] hub: the page's process crashed: loading the page again"),
            std::string::npos)
      << app->err();
}

TEST_F(HubDesktopTest, StartedMaximizedResizedAndRestoredTheHubTakesClicksAndKeepsTheChatInItsColumn) {
  start_app();
  // Without a saved frame the hub opens maximized.
  ASSERT_EQ(invoke("hub_show_chat", {{"folder", project.string()}, {"sid", chat}})["ok"], true);
  const std::uint64_t hub = hub_window();
  ASSERT_NE(hub, 0u) << desk->wmctrl({"-l"}).out;
  ASSERT_TRUE(wait_until([&] { return maximized(hub) && chat_shown(); })) << app->err();
  check_hub(hub, "started maximized");

  // Restored by the user, and made as small as the hub opens by default.
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(hub), "-b", "remove,maximized_vert,maximized_horz"}).ok());
  ASSERT_TRUE(wait_until([&] { return !maximized(hub); }));
  ASSERT_TRUE(desk->xdotool({"windowsize", std::to_string(hub), "1180", "700"}).ok());
  ASSERT_TRUE(wait_until([&] { return client_of(hub).w == 1180; })) << client_of(hub).w;
  check_hub(hub, "resized");

  // Maximized again, then restored to that size.
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(hub), "-b", "add,maximized_vert,maximized_horz"}).ok());
  ASSERT_TRUE(wait_until([&] { return maximized(hub) && client_of(hub).w == desk->width(); }));
  check_hub(hub, "maximized again");
  ASSERT_TRUE(desk->wmctrl({"-i", "-r", std::to_string(hub), "-b", "remove,maximized_vert,maximized_horz"}).ok());
  ASSERT_TRUE(wait_until([&] { return !maximized(hub) && client_of(hub).w == 1180; })) << client_of(hub).w;
  check_hub(hub, "restored");
}

// The hub redraws what another window uncovers, and what a click changes shows on the screen at
// once: a hub that kept GTK's own background there instead would look as if it ignored the user.
TEST_F(HubDesktopTest, MaximizedTheHubRedrawsWhatAnotherWindowUncoversAndShowsWhatAClickChanges) {
  start_app();
  ASSERT_EQ(invoke("open_aux_window", {{"kind", "hub"}})["ok"], true);
  const std::uint64_t hub = hub_window();
  ASSERT_NE(hub, 0u) << desk->wmctrl({"-l"}).out;
  // The page tells once it has drawn its home.
  ASSERT_TRUE(wait_until([&] { return maximized(hub) && calls("analytics_hub_ready") > 0; })) << app->err();
  const R client = client_of(hub);
  // The chat column, right of the sidebar and left of the right pane.
  const R column{client.x + 300, client.y + 60, client.w - 300 - kRightPane - 20, client.h - 120};
  // And what it shows has settled once two looks a moment apart agree.
  std::vector<std::uint32_t> home = picture(column);
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::uint32_t> now = picture(column);
    bool same = now == home && std::count(now.begin(), now.end(), 0xf6f5f4u) == 0;
    home = std::move(now);
    return same;
  })) << "the hub's home never settled";

  // A window the window manager leaves alone, as a menu or a tooltip: the hub keeps the focus,
  // so nothing on its page changes while the window is over it.
  auto cover = desk->open_window(
      {.rect = {column.x + 40, column.y + 40, column.w / 2, column.h / 2}, .rgb = 0xff00ff, .override_redirect = true});
  ASSERT_TRUE(cover) << cover.error().message();
  ASSERT_TRUE(wait_until([&] { return desk->screen_rgb(column.x + 60, column.y + 60) == 0xff00ff; }));
  desk->close_window(*cover);
  // Redrawn, the column shows the page again: no point of it is left with the cover's colour or
  // GTK's own background. (The page itself may have changed meanwhile: a loaded machine can bring
  // the home's list after it first looked settled.)
  std::size_t unpainted = 0;
  const bool redrawn = wait_until(
      [&] {
        const std::vector<std::uint32_t> now = picture(column);
        unpainted = static_cast<std::size_t>(
            std::count_if(now.begin(), now.end(), [](std::uint32_t rgb) { return rgb == 0xff00ffu || rgb == 0xf6f5f4u; }));
        return unpainted == 0;
      },
      20s);
  if (!redrawn) (void)desk->screenshot(XDesktop::screenshot_folder() / "hub-desktop-uncovered.png");
  EXPECT_TRUE(redrawn) << "the area the window uncovered was not redrawn: " << unpainted
                       << " points show the cover or GTK's background (the screen then: hub-desktop-uncovered.png "
                          "among the screenshots)";

  // A click on the sidebar's chat opens it, and the column shows it.
  ASSERT_TRUE(click_reaches_the_page(client)) << "a click on the sidebar's chat went nowhere";
  ASSERT_TRUE(wait_until([&] { return chat_shown(); })) << app->err();
  EXPECT_TRUE(wait_until([&] { return !picture_change(column, home, picture(column)).empty(); }, 20s))
      << "the chat opened, but the screen still shows the home page";
}

}  // namespace
}  // namespace lumo::app
