// A running `lumo --headless` (the leader of a process group of its own) with the hub's page on
// its bridge, as the start tests drive it: each command goes from the page of a window that may
// call it, the events every page got while it waited for a reply are kept in order, and the quit
// on SIGTERM must be clean.
#pragma once

#include "AppAddress.h"
#include "BridgeClient.h"
#include "Child.h"
#include "WindowForCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

// The environment the start tests run the program in: their own home, no display, a free port,
// and no leak report from a sanitized build at its end; `extra` added after.
inline std::vector<std::string> hub_app_env(const std::filesystem::path& home,
                                            std::vector<std::string> extra = {}) {
  std::vector<std::string> vars = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
                                   "DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"};
  vars.insert(vars.end(), extra.begin(), extra.end());
  return vars;
}

struct HubApp {
  // An event and the label of the page that got it.
  struct Event {
    std::string page;
    nlohmann::json frame;
  };

  // Starts the program with `env`; nothing (and a failure when it printed no address) when it
  // could not be reached.
  static std::optional<HubApp> start(const std::vector<std::string>& env) {
    using namespace std::chrono_literals;
    HubApp app;
    app.child = std::make_unique<Child>(Child::Options{{LUMO_PROGRAM, "--headless"}, env, true});
    if (!app.child->started()) return std::nullopt;
    auto line = app.child->first_line(120s);
    const std::optional<AppAddress> address = line ? app_address(*line) : std::nullopt;
    if (!address) {
      ADD_FAILURE() << "no address; stderr:\n" << app.child->err();
      return std::nullopt;
    }
    app.port = address->port;
    app.token = address->token;
    app.page = BridgeSocket::open(app.port, "/bridge?token=" + app.token + "&label=hub");
    if (!app.page->is_open()) return std::nullopt;
    app.page->set_timeout(120s);
    return app;
  }

  // The reply to one command: {"ok", "value"} or {"ok", "error"}; an empty object when none came
  // (the program died).
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const int id = next_id++;
    const std::string label = window_for_command(cmd, "hub");
    std::unique_ptr<BridgeSocket>& from = label == "hub" ? page : other_pages[label];
    if (!from) from = BridgeSocket::open(port, "/bridge?token=" + token + "&label=" + label);
    from->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    while (auto frame = from->receive()) {
      nlohmann::json message = nlohmann::json::parse(*frame, nullptr, false);
      if (message.value("type", "") == "reply" && message.value("id", 0) == id) return message;
      if (message.value("type", "") == "event") events.push_back({label, std::move(message)});
    }
    return nlohmann::json::object();
  }

  // The first kept event of that name (one the page `label` got, when given); null when none.
  const nlohmann::json* event(std::string_view name,
                              std::optional<std::string_view> label = std::nullopt) const {
    for (const Event& kept : events)
      if ((!label || kept.page == *label) && kept.frame.value("event", "") == name) return &kept.frame;
    return nullptr;
  }

  // Closes the pages and ends the program, which must exit cleanly.
  void stop() {
    using namespace std::chrono_literals;
    other_pages.clear();
    page.reset();
    ::kill(child->pid(), SIGTERM);
    auto status = child->wait(120s);
    EXPECT_TRUE(status) << "did not end on SIGTERM";
    EXPECT_EQ(Child::exit_code(status), 0) << child->err();
  }

  std::unique_ptr<Child> child;
  std::uint16_t port = 0;
  std::string token;
  std::unique_ptr<BridgeSocket> page;
  std::map<std::string, std::unique_ptr<BridgeSocket>> other_pages;
  std::vector<Event> events;
  int next_id = 1;
};

}  // namespace lumo::testing
