// The command fixture with the shell's loop running and a page's WebSocket to its bridge: the
// commands are invoked the way the front end invokes them, with the token, as JSON frames.
#pragma once

#include "BridgeClient.h"
#include "CommandFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <memory>
#include <string>
#include <thread>

namespace lumo::testing {

class BridgeCommandFixture : public CommandFixture {
 protected:
  // Call once the commands are added: hands the bridge's invocations to the registry, runs the
  // loop and opens the page's socket.
  void start_bridge() {
    shell->set_command_handler(*registry);
    loop = std::thread([this] { shell->run(); });
    // The page's window is there once the loop has started: until then a page's socket may be
    // dropped, so the page asks until it hears back (a name no command has). A dropped socket
    // ends the wait at once; the bound is only for a bridge that never answers.
    for (int attempt = 0; attempt < 200; ++attempt) {
      page = BridgeSocket::open(shell->port(), "/bridge?token=" + shell->token() + "&label=main");
      if (!page || !page->is_open()) continue;
      page->set_timeout(std::chrono::seconds(10));
      page->send(R"({"type":"invoke","id":0,"cmd":"no_such_command","args":{}})");
      if (page->receive()) break;
      page.reset();
    }
    ASSERT_TRUE(page && page->is_open()) << "the bridge never answered";
    page->set_timeout(std::chrono::seconds(60));
  }

  void TearDown() override {
    page.reset();
    if (loop.joinable()) {
      shell->exit(0);
      loop.join();
    }
    CommandFixture::TearDown();
  }

  // The reply frame of one invocation over the socket.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    // The children the commands start end with SIGCHLD, whose handler would break off this
    // thread's blocking read: the page's thread leaves it to the others.
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &child_signal, &before);
    nlohmann::json frame = invoke_blocked(command, args);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return frame;
  }
  nlohmann::json invoke_blocked(const std::string& command, const nlohmann::json& args) {
    stand_ins.rewire();
    const std::uint64_t id = next_frame++;
    page->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    // Events may come first; the reply carries the id.
    for (;;) {
      auto text = page->receive();
      if (!text) return nlohmann::json{{"type", "reply"}, {"ok", nullptr}, {"error", "no reply to " + command}};
      auto frame = nlohmann::json::parse(*text);
      if (frame["type"] == "reply" && frame["id"] == id) return frame;
    }
  }
  // The value of a successful reply (the test fails on an error).
  nlohmann::json value(const std::string& command, const nlohmann::json& args) {
    auto frame = invoke(command, args);
    EXPECT_TRUE(frame["ok"] == true) << command << ": " << frame.dump().substr(0, 500);
    return frame.contains("value") ? frame["value"] : nlohmann::json();
  }
  // The error text of a refused invocation ("" when it was not refused).
  std::string error(const std::string& command, const nlohmann::json& args) {
    auto frame = invoke(command, args);
    EXPECT_TRUE(frame["ok"] == false) << command << ": " << frame.dump().substr(0, 500);
    return frame.value("error", std::string());
  }

  std::unique_ptr<BridgeSocket> page;
  std::thread loop;
  std::uint64_t next_frame = 1;
};

}  // namespace lumo::testing
