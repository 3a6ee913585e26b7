// The tray icon of the desktop program on a real X11 desktop (Xvfb, openbox, tint2) with a private
// session bus: with a StatusNotifier host there (tests/support/status_notifier_host.py, speaking
// the protocols as desktop panels do) the icon registers with its menu and the host's clicks are
// carried out; without one the program says so once and runs on. Skipped where no X server or no
// Python with GLib's bindings is there.
#include "HeadlessPage.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>
#include <sstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::BackgroundTool;
using testing::XDesktop;

const std::string kTrayHost = std::string(LUMO_FAKES_DIR) + "/../support/status_notifier_host.py";

std::string tray_file_text(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class TrayDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (testing::run_tool({candidate, "-c", "import gi"}).ok()) {
        python = candidate;
        break;
      }
    if (python.empty()) GTEST_SKIP() << "no Python with GLib's bindings";
    auto started = XDesktop::start();
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    // A session bus that starts no service on demand: the program's asks for the Secret Service
    // fail at once instead of waiting for one that never answers here.
    std::ofstream(dir.path() / "bus.conf")
        << R"(<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
    bus_daemon = BackgroundTool::start({"dbus-daemon", "--config-file=" + (dir.path() / "bus.conf").string(),
                                        "--nofork", "--print-address=1"},
                                       {}, dir.path() / "bus");
    ASSERT_TRUE(bus_daemon);
    ASSERT_TRUE(
        desk->wait_until([&] { return tray_file_text(dir.path() / "bus").find('\n') != std::string::npos; }));
    const std::string address = tray_file_text(dir.path() / "bus");
    bus = address.substr(0, address.find('\n'));
  }
  void TearDown() override {
    if (app && app->wait(0ms)) app.reset();
    stop();
    host.reset();
    bus_daemon.reset();
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + desk->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus};
  }

  void start_host() {
    host = BackgroundTool::start({python, kTrayHost, "serve"}, env(), dir.path() / "host.out",
                                 dir.path() / "host.err");
    ASSERT_TRUE(host);
    ASSERT_TRUE(desk->wait_until([&] { return host_said("ready"); }))
        << tray_file_text(dir.path() / "host.err");
  }
  bool host_said(const std::string& word) {
    return tray_file_text(dir.path() / "host.out").find(word) != std::string::npos;
  }
  testing::ToolOutput ask_host(const std::vector<std::string>& args) {
    std::vector<std::string> argv{python, kTrayHost};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_tool(argv, env(), 20s);
  }

  // The desktop program, set up already (the onboarding window would take the hub's calls);
  // "--login" keeps the hub closed at start, as at a login.
  void start_app(const Json& config = {{"onboarded", true}}, const std::string& path = "/usr/bin:/bin") {
    std::filesystem::create_directories(home.path() / ".lumo");
    std::ofstream(home.path() / ".lumo" / "config.json") << config.dump();
    std::vector<std::string> vars = env();
    vars.insert(vars.end(), {"HOME=" + home.path().string(), "PATH=" + path, "LUMO_BRIDGE_PORT=0",
                             "NO_AT_BRIDGE=1", "ASAN_OPTIONS=detect_leaks=0"});
    start(vars, /*headless=*/false, {"--login"});
  }

  bool window_shown(const std::string& title) {
    std::istringstream lines(desk->wmctrl({"-l"}).out);
    for (std::string line; std::getline(lines, line);)
      if (line.ends_with(" " + title)) return true;
    return false;
  }
  bool hub_shown() { return window_shown("Lumo \u2014 Hub"); }

  std::string python;
  std::unique_ptr<XDesktop> desk;
  testing::TempDir dir;
  testing::TempDir home;
  std::string bus;
  std::unique_ptr<BackgroundTool> bus_daemon;
  std::unique_ptr<BackgroundTool> host;
};

TEST_F(TrayDesktopTest, TheIconRegistersWithItsMenuAndTheHostsClicksAreCarriedOut) {
  start_host();
  start_app();
  ASSERT_TRUE(desk->wait_until([&] { return host_said("registered"); }, 30s)) << app->err();

  auto listed = ask_host({"items"});
  ASSERT_TRUE(listed.ok()) << listed.err;
  const Json items = Json::parse(listed.out);
  ASSERT_EQ(items.size(), 1u) << items.dump();
  const Json& item = items[0];
  EXPECT_EQ(item["Id"], "lumo");
  EXPECT_EQ(item["Title"], "Lumo");
  // The icon beside the program, named as a theme icon in its folder.
  EXPECT_EQ(item.value("IconName", ""), "128x128") << item.dump();
  const std::filesystem::path icon_folder = item.value("IconThemePath", "");
  EXPECT_TRUE(std::filesystem::is_regular_file(icon_folder / "128x128.png")) << item.dump();
  std::vector<std::string> entries;
  for (const Json& entry : item["layout"])
    entries.push_back(entry.value("type", "") == "separator" ? "-" : entry.value("label", "?"));
  EXPECT_EQ(entries, (std::vector<std::string>{"Open Hub", "-", "Quit"})) << item.dump();

  // The menu as a panel draws it.
  auto drawn = BackgroundTool::start({python, kTrayHost, "draw"}, env(), dir.path() / "draw.out",
                                     dir.path() / "draw.err");
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(desk->wait_until([&] {
    return tray_file_text(dir.path() / "draw.out").find("shown") != std::string::npos;
  })) << tray_file_text(dir.path() / "draw.err");
  ASSERT_TRUE(desk->screenshot(XDesktop::screenshot_folder() / "tray-menu.png").has_value());
  drawn.reset();

  // The icon's activation (a middle click) brings the hub up, as "Open Hub" does.
  ASSERT_FALSE(hub_shown());
  ASSERT_TRUE(ask_host({"secondary"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return hub_shown(); })) << app->err();

  // Closed, then called up again from the menu.
  ASSERT_TRUE(desk->wmctrl({"-c", "Lumo \u2014 Hub"}).ok());
  ASSERT_TRUE(desk->wait_until([&] { return !hub_shown(); }));
  auto clicked = ask_host({"click", "Open Hub"});
  ASSERT_TRUE(clicked.ok()) << clicked.err;
  ASSERT_TRUE(desk->wait_until([&] { return hub_shown(); })) << app->err();

  // Nothing runs: Quit ends the program at once, cleanly.
  ASSERT_TRUE(ask_host({"click", "Quit"}).ok());
  EXPECT_EQ(testing::Child::exit_code(app->wait(20s)), 0) << app->err();
  app.reset();
}

TEST_F(TrayDesktopTest, WithoutAHostTheProgramSaysSoOnceAndShowsItsNotchAndBubble) {
  start_app();
  ASSERT_TRUE(app->wait_for_err("[lumo] tray icon: ", 30s)) << app->err();
  EXPECT_NE(app->err().find("[lumo] tray icon: no StatusNotifier host runs on the session bus\n"),
            std::string::npos)
      << app->err();
  // The notch bar shows, and the bubble's window is made beside it (hidden until it has words).
  ASSERT_TRUE(desk->wait_until([&] {
    return !desk->xdotool({"search", "--onlyvisible", "--name", "^Lumo$"}).out.empty();
  })) << app->err();
  std::istringstream found(desk->xdotool({"search", "--name", "^Lumo$"}).out);
  int windows = 0;
  for (std::string line; std::getline(found, line);)
    windows += !line.empty();
  EXPECT_GE(windows, 2);
  ASSERT_EQ(invoke("lumo_config_get", Json::object())["ok"], true);
  const std::string said = app->err();
  EXPECT_EQ(said.find("[lumo] tray icon: "), said.rfind("[lumo] tray icon: ")) << said;
}

// An agent whose turn never ends: it answers the version probes and otherwise waits.
constexpr std::string_view kWorkingClaude = R"(#!/bin/sh
case "$1" in --version|-v) echo '2.1.300 (Claude Code)'; exit 0 ;; esac
sleep 1000 &
while :; do wait; done
)";

TEST_F(TrayDesktopTest, TheQuitWindowOpensWhileAnAgentWorksAndKeepWorkingClosesIt) {
  const std::filesystem::path bin = dir.path() / "bin";
  const std::filesystem::path project = dir.path() / "shop";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(project);
  std::ofstream(bin / "claude") << kWorkingClaude;
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  start_app({{"onboarded", true}, {"recent_projects", {{{"folder", project.string()}}}}},
            bin.string() + ":/usr/bin:/bin");
  // From the page of the window whose view makes the call.
  const auto ok_value = [&](const std::string& label, const std::string& command, const Json& args) {
    Json reply = invoke_in(label, command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  };
  ok_value("hub", "lumo_set_active", {{"folder", project.string()}});
  ok_value("hub", "session_create", {{"folder", project.string()},
                              {"harness", "claude"},
                              {"workspace", "main"},
                              {"prompt", ""},
                              {"paths", Json::array()}});
  // The request's reply comes when the turn ends: it is sent from a page of its own.
  auto turn_page = open_page("hub");
  ASSERT_TRUE(turn_page && turn_page->is_open());
  turn_page->send(Json{{"type", "invoke"},
                       {"id", 1},
                       {"cmd", "chat_send"},
                       {"args", {{"folder", project.string()}, {"text", "Keep working."}}}}
                      .dump());
  const auto agent_listed = [&] { return ok_value("quit", "quit_status", Json::object())["agents"].size() == 1; };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!agent_listed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(agent_listed()) << app->err();

  EXPECT_EQ(ok_value("hub", "quit_request", Json::object()), nullptr);
  const std::string quit_title = "Lumo \u2014 Quit";
  ASSERT_TRUE(desk->wait_until([&] { return window_shown(quit_title); }, 30s)) << app->err();
  // The page draws after its window maps: the screen is taken once it has changed from the first
  // look and then holds still.
  const std::filesystem::path shot = XDesktop::screenshot_folder() / "quit-window.png";
  const std::filesystem::path first = dir.path() / "quit-first.png";
  ASSERT_TRUE(desk->screenshot(first).has_value());
  std::string previous;
  const auto drawn_deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < drawn_deadline) {
    std::this_thread::sleep_for(250ms);  // a few looks a second until the page has drawn
    ASSERT_TRUE(desk->screenshot(shot).has_value());
    const std::string now = tray_file_text(shot);
    if (now == previous && now != tray_file_text(first)) break;
    previous = now;
  }

  // "Keep working" closes the window; the program and the agent go on.
  EXPECT_EQ(ok_value("quit", "quit_confirm", {{"stop", false}}), nullptr);
  ASSERT_TRUE(desk->wait_until([&] { return !window_shown(quit_title); }, 20s)) << app->err();
  EXPECT_FALSE(app->wait(0ms));
  EXPECT_EQ(ok_value("quit", "quit_status", Json::object())["agents"].size(), 1u);

  // A confirmed quit stops the agent and exits cleanly.
  EXPECT_EQ(ok_value("quit", "quit_confirm", {{"stop", true}}), nullptr);
  turn_page.reset();
  other_pages.clear();
  page.reset();
  EXPECT_EQ(testing::Child::exit_code(app->wait(30s)), 0) << app->err();
  app.reset();
}

}  // namespace
}  // namespace lumo::app
