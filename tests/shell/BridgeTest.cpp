// The bridge's access rule, pages, invocations and events (the fixture: BridgeFixture.h).
#include "BridgeFixture.h"
#include "Eventually.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <ifaddrs.h>
#include <latch>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumo::shell {
namespace {

TEST_F(BridgeTest, RefusesEveryRequestWithoutTheSecretsOrFromAnotherOrigin) {
  std::string p = std::to_string(port);
  std::string prefix = page_prefix();
  std::string wrong_prefix = "/p/" + std::string(key.size(), '0');
  struct Case {
    std::string name;
    std::string target;
    testing::Headers headers;
  } cases[] = {
      {"page without the token", "/?label=main", {}},
      {"page with a wrong token", "/?token=wrong&label=main", {}},
      {"page with a token one character short", "/?token=" + token.substr(1), {}},
      // Cookies go to every port of 127.0.0.1, so the token in one authorises nothing.
      {"asset with the token as a cookie", "/assets/app.1a2b3c4d.js", {{"cookie", "lumo_token=" + token}}},
      {"asset without the page prefix", "/assets/app.1a2b3c4d.js", {}},
      {"asset under a wrong key", wrong_prefix + "/assets/app.1a2b3c4d.js", {}},
      {"asset under a key one character short", prefix.substr(0, prefix.size() - 1) + "/assets/app.1a2b3c4d.js", {}},
      {"page script without the page prefix", "/lumo-init.js", {{"cookie", "lumo_token=" + token}}},
      {"the page key as a token", "/?token=" + key, {}},
      {"foreign Origin", "/?token=" + token, {{"origin", "http://evil.example"}}},
      {"foreign Origin under the prefix", prefix + "/", {{"origin", "http://evil.example"}}},
      {"Origin of another port", "/?token=" + token, {{"origin", "http://127.0.0.1:1"}}},
      {"foreign Host", "/?token=" + token, {{"host", "evil.example"}}},
      {"Host of another port", "/?token=" + token, {{"host", "127.0.0.1:1"}}},
      {"a label that is no label", "/?token=" + token + "&label=..%2Fx", {}},
      {"an absolute target", "http://127.0.0.1:" + p + "/?token=" + token, {}},
  };
  for (const Case& c : cases) {
    auto answer = http_request(port, c.target, c.headers);
    EXPECT_EQ(answer.status, 403) << c.name;
    EXPECT_EQ(answer.header("set-cookie"), "") << c.name;
    EXPECT_EQ(answer.body.find(token), std::string::npos) << c.name;
  }

  struct Upgrade {
    std::string name;
    std::string target;
    testing::Headers headers;
  } upgrades[] = {
      {"no token", "/bridge?label=main", {}},
      {"wrong token", "/bridge?token=wrong&label=main", {}},
      {"the token as a cookie", "/bridge?label=main", {{"cookie", "lumo_token=" + token}}},
      {"the page prefix instead of the token", prefix + "/bridge?label=main", {}},
      {"foreign Origin", bridge_target("main"), {{"origin", "http://evil.example"}}},
      {"foreign Host", bridge_target("main"), {{"host", "evil.example:" + p}}},
      {"the page instead of the bridge", "/?token=" + token, {}},
  };
  for (const Upgrade& u : upgrades) {
    auto socket = BridgeSocket::open(port, u.target, u.headers);
    EXPECT_FALSE(socket->is_open()) << u.name;
    EXPECT_EQ(socket->status(), 403) << u.name;
  }
}

TEST_F(BridgeTest, ServesThePageAssetsAndScriptUnderThePagePrefix) {
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(announced, "Lumo is running at http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
  }
  // The printed address sends the page on under its prefix, keeping the token for the page.
  auto sent_on = http_request(port, "/?token=" + token + "&label=hub");
  ASSERT_EQ(sent_on.status, 303);
  EXPECT_EQ(sent_on.header("set-cookie"), "");
  std::string prefix = page_prefix();
  EXPECT_EQ(sent_on.header("location"), prefix + "/?token=" + token + "&label=hub");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, token);

  auto page = http_request(port, sent_on.header("location"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("set-cookie"), "");
  EXPECT_EQ(page.header("content-security-policy"), std::string(config::kContentSecurityPolicy));
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_NE(page.body.find("/lumo-init.js"), std::string::npos);

  // A reload after the page dropped the token from its address: the prefix is enough.
  auto reload = http_request(port, prefix + "/?label=hub");
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(reload.body, page.body);

  auto script = http_request(port, prefix + "/assets/app.1a2b3c4d.js",
                             {{"origin", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, "console.log(\"app\");\n");

  auto init = http_request(port, prefix + "/lumo-init.js");
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.body, "window.__LUMO_PRODUCT__ = \"Lumo\";");
  EXPECT_EQ(init.header("content-type"), "text/javascript; charset=utf-8");

  // An unknown path is the page (the front end's router shows its view).
  auto unknown = http_request(port, prefix + "/settings/general");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, page.body);

  // Validators and the compressed form.
  auto again =
      http_request(port, prefix + "/assets/app.1a2b3c4d.js", {{"if-none-match", script.header("etag")}});
  EXPECT_EQ(again.status, 304);
  auto brotli = http_request(port, prefix + "/assets/blob.bin", {{"accept-encoding", "gzip, br"}});
  EXPECT_EQ(brotli.header("content-encoding"), "br");
  EXPECT_EQ(brotli.body.size(), config::test_assets().find("/assets/blob.bin")->compressed_size);
  auto refused_br = http_request(port, prefix + "/assets/blob.bin", {{"accept-encoding", "br;q=0"}});
  EXPECT_EQ(refused_br.header("content-encoding"), "");
  EXPECT_EQ(refused_br.body.size(), 256u * 12);
}

TEST_F(BridgeTest, TellsOfEachLoadOfAWindowsPage) {
  std::mutex loads_mutex;
  std::vector<std::string> loads;
  shell->set_page_load_handler([&](std::string_view label) {
    std::lock_guard lock(loads_mutex);
    loads.emplace_back(label);
  });
  auto taken = [&] {
    std::lock_guard lock(loads_mutex);
    return std::exchange(loads, {});
  };
  const std::string prefix = page_prefix();
  // The printed address only sends the page on; the page itself is the load.
  auto sent_on = http_request(port, "/?token=" + token + "&label=main");
  EXPECT_THAT(taken(), ::testing::IsEmpty());
  ASSERT_EQ(http_request(port, sent_on.header("location")).status, 200);
  EXPECT_THAT(taken(), ::testing::ElementsAre("main"));
  // A reload without the token, and another window's page.
  EXPECT_EQ(http_request(port, prefix + "/?label=main").status, 200);
  EXPECT_EQ(http_request(port, prefix + "/?label=hub").status, 200);
  EXPECT_THAT(taken(), ::testing::ElementsAre("main", "hub"));
  // Its assets and script are no new load.
  EXPECT_EQ(http_request(port, prefix + "/assets/app.1a2b3c4d.js").status, 200);
  EXPECT_EQ(http_request(port, prefix + "/lumo-init.js").status, 200);
  EXPECT_THAT(taken(), ::testing::IsEmpty());
}

TEST_F(BridgeTest, TakesLocalhostAsTheLoopbackName) {
  std::string p = std::to_string(port);
  std::string prefix = page_prefix();
  auto sent_on = http_request(port, "/?token=" + token + "&label=hub", {{"host", "localhost:" + p}});
  EXPECT_EQ(sent_on.status, 303);
  EXPECT_EQ(http_request(port, prefix + "/", {{"host", "localhost:" + p}}).status, 200);
  EXPECT_EQ(http_request(port, prefix + "/lumo-init.js", {{"origin", "http://localhost:" + p}}).status, 200);
  auto page = BridgeSocket::open(port, bridge_target("main"),
                                 {{"host", "localhost:" + p}, {"origin", "http://localhost:" + p}});
  ASSERT_TRUE(page->is_open());
  EXPECT_EQ(invoke(*page, 1, "echo_args")["ok"], true);

  // No other name: not one that merely starts or ends like it, nor another port or scheme.
  for (std::string host : std::vector<std::string>{"localhost", "localhost:1", "evil.localhost:" + p, "localhost.evil.example:" + p,
                           "127.0.0.1.evil.example:" + p})
    EXPECT_EQ(http_request(port, prefix + "/", {{"host", host}}).status, 403) << host;
  for (std::string origin : std::vector<std::string>{"https://localhost:" + p, "http://localhost:" + p + ".evil.example",
                             "http://localhost", "http://evil.localhost:" + p})
    EXPECT_EQ(http_request(port, prefix + "/", {{"origin", origin}}).status, 403) << origin;
}

// The test client's own bound: a server that takes the connection and never answers gives no
// answer once the wait has passed, instead of holding the test.
TEST(BridgeClientTest, AnHttpRequestToAServerThatNeverAnswersEndsAtItsWait) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto silent_port = ntohs(address.sin_port);
  EXPECT_EQ(http_request(silent_port, "/", {}, "127.0.0.1", std::chrono::milliseconds(200)).status, 0);
  ::close(listener);
}

TEST_F(BridgeTest, TellsAPageWithAWrongOrOldSecretWhichAddressToOpen) {
  std::string prefix = page_prefix();
  std::string old_key = "/p/" + std::string(key.size(), 'a');
  const std::string kHint = "Open the address Lumo printed";
  struct Case {
    std::string name;
    std::string target;
    testing::Headers headers;
    bool page;  // answered with the short page
  } cases[] = {
      {"a wrong token", "/?token=wrong&label=hub", {}, true},
      {"a reload of a page from an earlier start", old_key + "/?label=hub", {}, true},
      {"the address without its token", "/", {}, true},
      {"an asset outside the prefix", "/assets/app.1a2b3c4d.js", {}, false},
      {"a foreign Host", "/?token=wrong", {{"host", "evil.example"}}, false},
      {"a foreign Origin", old_key + "/", {{"origin", "http://evil.example"}}, false},
  };
  for (const Case& c : cases) {
    auto answer = http_request(port, c.target, c.headers);
    EXPECT_EQ(answer.status, 403) << c.name;
    EXPECT_EQ(answer.header("location"), "") << c.name;
    if (c.page) {
      EXPECT_NE(answer.body.find(kHint), std::string::npos) << c.name;
      EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << c.name;
      EXPECT_EQ(answer.header("content-security-policy"), std::string(config::kContentSecurityPolicy)) << c.name;
    } else {
      EXPECT_EQ(answer.body, "Forbidden\n") << c.name;
    }
  }
}

TEST_F(BridgeTest, ListensOnLoopbackOnly) {
  // The listening socket's own address, as the kernel reports it.
  char expected[32];
  std::snprintf(expected, sizeof expected, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  bool found = false;
  while (std::getline(tcp, line)) {
    if (line.find(" 0A ") == std::string::npos) continue;  // not listening
    char local[64];
    if (std::sscanf(line.c_str(), "%*d: %63s", local) != 1) continue;
    std::string address(local);
    if (address.ends_with(":" + std::string(expected).substr(9))) {
      EXPECT_EQ(address, expected);
      found = true;
    }
  }
  EXPECT_TRUE(found);

  // And nothing answers on the machine's other addresses.
  ifaddrs* addresses = nullptr;
  ASSERT_EQ(getifaddrs(&addresses), 0);
  for (ifaddrs* a = addresses; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).starts_with("127.")) continue;
    EXPECT_EQ(http_request(port, "/?token=" + token, {}, text).status, 0) << text;
  }
  freeifaddrs(addresses);
}

TEST_F(BridgeTest, CarriesInvocationsAndTheirReplies) {
  auto main = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(main->is_open());
  Json echo = invoke(*main, 1, "echo_args", {{"line", "hi"}});
  EXPECT_EQ(echo, (Json{{"type", "reply"},
                        {"id", 1},
                        {"ok", true},
                        {"value", {{"label", "main"}, {"args", {{"line", "hi"}}}}}}));

  EXPECT_EQ(invoke(*main, 2, "nope_cmd"),
            (Json{{"type", "reply"}, {"id", 2}, {"ok", false}, {"error", "Command nope_cmd not found"}}));
  // A failure of a kind names it beside its text; one of no particular kind has none.
  EXPECT_EQ(invoke(*main, 15, "fail_existing"), (Json{{"type", "reply"},
                                                      {"id", 15},
                                                      {"ok", false},
                                                      {"error", "/tmp/notes already exists"},
                                                      {"kind", "already_exists"}}));
  EXPECT_EQ(invoke(*main, 16, "fail_plain"),
            (Json{{"type", "reply"}, {"id", 16}, {"ok", false}, {"error", "the disk is full"}}));
  EXPECT_EQ(invoke(*main, 3, "plugin:window|set_always_on_top")["error"],
            "plugin:window|set_always_on_top not allowed");
  EXPECT_EQ(invoke(*main, 4, "plugin:notification|notify")["error"],
            "plugin:notification|notify not allowed");
  EXPECT_EQ(invoke(*main, 5, "plugin:app|name")["value"], "Lumo");
  EXPECT_EQ(invoke(*main, 6, "plugin:window|is_visible")["value"], true);
  EXPECT_EQ(invoke(*main, 7, "plugin:window|inner_size")["value"], (Json{{"width", 222}, {"height", 40}}));
  // Without a desktop window no dialog can be shown: the page hears why, and can offer another way.
  EXPECT_EQ(invoke(*main, 11, "plugin:dialog|open", {{"directory", true}})["error"],
            "The file dialog needs a desktop window; open Lumo on the desktop or type the path.");
  EXPECT_EQ(invoke(*main, 12, "plugin:dialog|message", {{"title", "t"}})["error"], "the message has no text");
  // A save typed into the page's own prompt answers as the dialog, and the shell keeps it for that
  // window (what the window may write to) until its next save dialog, which here chose nothing.
  EXPECT_EQ(invoke(*main, 13, "plugin:dialog|save", {{"typedPath", "/tmp/notes.md"}})["value"], "/tmp/notes.md");
  EXPECT_EQ(shell->chosen_save_path("main"), "/tmp/notes.md");
  EXPECT_EQ(shell->chosen_save_path("hub"), std::nullopt);
  EXPECT_EQ(invoke(*main, 14, "plugin:dialog|save", {{"title", "Save"}})["ok"], false);
  EXPECT_EQ(shell->chosen_save_path("main"), std::nullopt);

  // A duplicate inside the arguments reaches the command, which refuses it; one in the frame
  // itself is refused by the shell.
  main->send(R"({"type":"invoke","id":8,"cmd":"echo_args","args":{"rect":{"x":1,"x":2},"a":1}})");
  EXPECT_EQ(next(*main)["value"]["duplicate"], (Json{"rect", "x"}));
  main->send(R"({"type":"invoke","id":9,"cmd":"echo_args","cmd":"echo_args","args":{}})");
  EXPECT_EQ(next(*main),
            (Json{{"type", "reply"}, {"id", 9}, {"ok", false}, {"error", "the frame names \"cmd\" twice"}}));
  main->send(R"({"type":"invoke","id":10,"args":{}})");
  EXPECT_EQ(next(*main)["error"], "the invoke frame has no command name");

  // A window the capability does not name gets none of the shell's operations (the echo commands
  // are the fixture's, served to every window).
  auto future = BridgeSocket::open(port, bridge_target("future"));
  ASSERT_TRUE(future->is_open());
  EXPECT_EQ(invoke(*future, 1, "echo_args")["ok"], true);
  EXPECT_EQ(invoke(*future, 2, "plugin:window|show")["error"], "plugin:window|show not allowed");
}

TEST_F(BridgeTest, EventsReachTheWindowsTheyAreFor) {
  std::mutex seen_mutex;
  std::condition_variable seen_changed;
  std::vector<Event> seen;
  shell->listen("lumo://ping", [&](const Event& event) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(event);
    seen_changed.notify_all();
  });
  auto main = BridgeSocket::open(port, bridge_target("main"));
  auto hub = BridgeSocket::open(port, bridge_target("hub"));
  auto future = BridgeSocket::open(port, bridge_target("future"));
  ASSERT_TRUE(main->is_open() && hub->is_open() && future->is_open());
  // The connections are registered once a first round trip has been answered.
  invoke(*main, 100, "echo_args");
  invoke(*hub, 100, "echo_args");
  invoke(*future, 100, "echo_args");

  // A page's emit reaches every window, the sender included, and the core's listeners.
  main->send(R"({"type":"emit","event":"lumo://ping","payload":{"n":1}})");
  Json expected = {{"type", "event"}, {"event", "lumo://ping"}, {"payload", {{"n", 1}}}};
  EXPECT_EQ(next(*main), expected);
  EXPECT_EQ(next(*hub), expected);
  {
    // The windows get the event before the core's listeners are called.
    std::unique_lock lock(seen_mutex);
    seen_changed.wait_for(lock, lumo::testing::kEventuallyLimit, [&] { return !seen.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.text, R"({"n":1})");
    EXPECT_EQ(seen[0].source_label, "main");
  }

  // The core's emit_to reaches that window only.
  shell->emit_to("hub", "lumo://only-hub", JsonText{"[1,2]"});
  EXPECT_EQ(next(*hub), (Json{{"type", "event"}, {"event", "lumo://only-hub"}, {"payload", {1, 2}}}));
  EXPECT_EQ(invoke(*main, 101, "echo_args")["id"], 101);  // nothing was queued before the reply

  // A window outside the capability cannot listen: it got neither event.
  EXPECT_EQ(invoke(*future, 101, "echo_args")["id"], 101);
  // And may not emit.
  future->send(R"({"type":"emit","event":"lumo://ping","payload":null})");
  EXPECT_EQ(invoke(*main, 102, "echo_args")["id"], 102);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(BridgeTest, ACloseGuardKeepsItsWindowAndMayHideItInstead) {
  int asked = 0;
  shell->set_close_guard("main", [&] {
    ++asked;
    EXPECT_TRUE(shell->hide_window("main").has_value());  // the guard may use the window calls
    return false;
  });
  // The core's close and a page's close both ask; the window stays, hidden.
  ASSERT_TRUE(shell->close_window("main").has_value());
  auto main = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(main->is_open());
  EXPECT_EQ(invoke(*main, 1, "plugin:window|close")["ok"], true);
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(shell->has_window("main"));
  EXPECT_EQ(invoke(*main, 2, "plugin:window|is_visible")["value"], false);

  // A guard that allows, and no guard, let the window close; a missing window is still an error.
  shell->set_close_guard("main", [] { return true; });
  ASSERT_TRUE(shell->create_window(WindowSpec{"hub", "Lumo \u2014 Hub", {}}).has_value());
  ASSERT_TRUE(shell->close_window("main").has_value());
  EXPECT_FALSE(shell->has_window("main"));
  shell->set_close_guard("hub", [] { return false; });
  shell->set_close_guard("hub", {});
  ASSERT_TRUE(shell->create_window(WindowSpec{"board", "Lumo", {}}).has_value());
  ASSERT_TRUE(shell->close_window("hub").has_value());
  EXPECT_FALSE(shell->has_window("hub"));
  EXPECT_FALSE(shell->close_window("hub").has_value());
}

TEST_F(BridgeTest, ExitRequestsCanBePreventedAndExitEndsTheLoop) {
  {
    std::lock_guard lock(mutex);
    keep_running = true;
  }
  ASSERT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(shell->create_window(WindowSpec{"main", "Lumo", {}}).has_value());
  // Closing the last window asks to exit; the handler keeps the loop running once.
  ASSERT_TRUE(shell->close_window("main").has_value());
  ASSERT_TRUE(shell->create_window(WindowSpec{"hub", "Lumo \u2014 Hub", {}}).has_value());
  shell->exit(3);
  loop.join();
  EXPECT_EQ(exit_code, 3);
  EXPECT_TRUE(shell->has_window("hub"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(run_events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                                   RunEventKind::Exit}));
}

// The shell takes the process's SIGTERM.
class ExitSignalTest : public BridgeTest {
 protected:
  ExitSignalTest() { handle_signals = true; }
  bool signal_logged() {
    const std::vector<std::string> lines = log.lines();
    return std::ranges::any_of(lines,
                               [](const std::string& line) { return line.contains("SIGTERM received"); });
  }
};

// A signal that comes before the application has set its handler (the start may be waiting, before
// it sets one, on a git that only the handler ends) ends the loop and is kept for the first handler
// set, which is told at once; a later handler is not told again.
TEST_F(ExitSignalTest, ASignalBeforeAnyHandlerReachesTheFirstHandlerSet) {
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(testing::eventually([&] { return signal_logged(); }));
  loop.join();
  EXPECT_EQ(exit_code, 0);
  int told = 0;
  shell->set_exit_signal_handler([&told] { ++told; });
  EXPECT_EQ(told, 1);
  shell->set_exit_signal_handler([&told] { ++told; });
  EXPECT_EQ(told, 1);
}

TEST_F(BridgeTest, ACallWaitingForTheLoopWhenItEndsIsAnsweredAtOnce) {
  // The loop is held by a task while another thread asks it for a call; the loop then ends
  // before it reaches that call.
  std::latch asked(1), release(1);
  shell->post([&] {
    release.wait();
    shell->exit(0);
  });
  bool ran = false;
  Result<void> answer;
  auto started = std::chrono::steady_clock::now();
  std::thread caller([&] {
    asked.count_down();
    answer = shell->run_on_event_loop([&] { ran = true; });
  });
  asked.wait();
  release.count_down();
  caller.join();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(ran);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "the window loop has stopped");
  // A call once the loop is over is refused as plainly.
  EXPECT_FALSE(shell->run_on_event_loop([] {}).has_value());
}

}  // namespace
}  // namespace lumo::shell
