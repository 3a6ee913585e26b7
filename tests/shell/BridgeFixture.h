// The shell's bridge through real loopback connections: a headless Shell with the test assets and
// an echo command, its loop on a thread of its own and its runtime on a FakeClock, driven by the
// small Beast client the way a browser page would.
#pragma once

#include "BridgeClient.h"
#include "Eventually.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ShellNotices.h"
#include "base/Runtime.h"
#include "config/AssetScope.h"
#include "config/AssetTable.h"
#include "config/BuiltinConfig.h"
#include "shell/Shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::config {
const AssetTable& test_assets();
}

namespace lumo::shell {

using testing::BridgeSocket;
using testing::http_request;
using Json = nlohmann::json;

class BridgeTest : public ::testing::Test {
 protected:
  // "echo_args" is taken on the event-loop thread; "echo_anywhere", the same echo that also tells
  // whether it ran there, on whichever thread the bridge takes it. "kept_value" answers with a copy
  // of `kept_text` handed over as a kept value, so the frame being written holds the only
  // reference to it. "fail_existing" and "fail_plain" fail, with a kind and without one. Every name
  // counts as a command, so the window's list decides before the handler does.
  class EchoCommands final : public CommandHandler {
   public:
    explicit EchoCommands(BridgeTest& test) : m_test(test) {}
    bool contains(std::string_view) const override { return true; }
    bool invokes_anywhere(std::string_view command) const override { return command == "echo_anywhere"; }
    bool invoke(Invocation&& invocation) override {
      if (invocation.command == "kept_value") {
        invocation.responder.resolve(
            JsonText::of_kept(std::make_shared<const std::string>(m_test.kept_text)));
        return true;
      }
      if (invocation.command == "fail_existing" || invocation.command == "fail_plain") {
        invocation.responder.answer(invocation.command == "fail_plain"
                                        ? Error("the disk is full")
                                        : Error("/tmp/notes already exists", base::ErrorKind::AlreadyExists));
        return true;
      }
      if (invocation.command != "echo_args" && invocation.command != "echo_anywhere") return false;
      Json reply = {{"label", invocation.label}, {"args", Json::parse(invocation.args.dump())}};
      if (invocation.duplicate) reply["duplicate"] = {invocation.duplicate->key, invocation.duplicate->name};
      if (invocation.command == "echo_anywhere") reply["on_loop"] = m_test.shell->on_event_loop_thread();
      invocation.responder.resolve(JsonText{reply.dump()});
      return true;
    }

   private:
    BridgeTest& m_test;
  };

  void SetUp() override {
    ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    options.assets = &config::test_assets();
    // The notch bar's window, made at the loop's start as the desktop surfaces will make it.
    main_window = config::builtin_config().windows.front();
    main_window.create_at_start = true;
    options.windows = std::span<const config::WindowConfig>(&main_window, 1);
    options.trace = true;
    options.command_rule = command_rule;
    options.asset_scope = asset_scope.get();
    options.notices = notices;
    options.handle_signals = handle_signals;
    auto created = create_headless_shell(options);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    shell = std::move(*created);
    shell->add_init_script("window.__LUMO_PRODUCT__ = \"Lumo\";");
    shell->set_command_handler(echo);
    shell->set_run_event_handler([this](RunEvent& event) {
      std::lock_guard lock(mutex);
      run_events.push_back(event.kind);
      if (event.kind == RunEventKind::ExitRequested && keep_running) {
        keep_running = false;
        event.prevent_exit = true;
      }
    });
    loop = std::thread([this] { exit_code = shell->run(); });
    port = shell->port();
    token = shell->token();
    // The loop has made its windows once it has announced the address.
    announced = notices.wait();
    ASSERT_FALSE(announced.empty());
  }

  void TearDown() override {
    if (loop.joinable()) {
      shell->exit(0);
      loop.join();
    }
    // Neither secret reaches a log line, traced requests and refusals included.
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(token), std::string::npos) << line;
      if (!key.empty()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
      }
    }
  }

  std::string bridge_target(const std::string& label) { return "/bridge?token=" + token + "&label=" + label; }

  // The page prefix "/p/<key>", learnt as a browser does: from where the page address sends it.
  std::string page_prefix() {
    auto sent_on = http_request(port, "/?token=" + token);
    std::string location = sent_on.header("location");
    std::size_t end = location.find("/?");
    if (sent_on.status != 303 || !location.starts_with("/p/") || end == std::string::npos) return "/p/none";
    key = location.substr(3, end - 3);
    return location.substr(0, end);
  }

  // The next frame on `socket`, parsed.
  static Json next(BridgeSocket& socket) {
    auto text = socket.receive();
    if (!text) return Json();
    return Json::parse(*text);
  }

  // Invokes over `socket` and gives the reply frame.
  static Json invoke(BridgeSocket& socket, std::uint64_t id, const std::string& command,
                     Json args = Json::object()) {
    socket.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    return next(socket);
  }

  // Set by a fixture's constructor to serve pictures from disk.
  std::unique_ptr<config::AssetScope> asset_scope;
  // The echo commands are the fixture's own, called from every window; a fixture's constructor
  // sets the built-in lists of each window's commands instead.
  testing::AnyCommandAllowed any_command;
  std::reference_wrapper<const CommandRule> command_rule = any_command;
  // Whether the shell takes this process's SIGINT and SIGTERM.
  bool handle_signals = false;
  testing::AnnouncedAddress notices;
  testing::CaptureLogger log;
  testing::FakeClock clock;
  // One blocking thread, so a test can hold the frames that wait for it.
  base::Runtime runtime{base::RuntimeOptions{.workers = 2, .blocking_max = 1}, log, clock};
  config::WindowConfig main_window;
  // Before the shell: the bridge may call it until the shell is gone.
  EchoCommands echo{*this};
  std::unique_ptr<Shell> shell;
  std::thread loop;
  int exit_code = -1;
  std::uint16_t port = 0;
  std::string token;
  std::mutex mutex;
  std::string announced;
  std::vector<RunEventKind> run_events;
  bool keep_running = false;
  std::string key;  // the page key, once page_prefix() learnt it
  std::string kept_text = "null";
};

}  // namespace lumo::shell
