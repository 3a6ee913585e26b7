// The running application (`lumo --headless`) and one page on its bridge, as the app tests drive
// it: started with the environment a test gives, calls answered by id with the events that come
// first kept for next_event, and a clean exit on SIGTERM checked at the end.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

struct HeadlessPage {
  // Starts the app with `env` and opens the page labelled "main"; a failure fails the test (call it
  // from SetUp, where the failed assertion ends the set-up).
  // With `headless` false the app shows its windows on the display that `env` names; `args` are
  // added to its command line.
  void start(const std::vector<std::string>& env, bool headless = true, const std::vector<std::string>& args = {}) {
    using namespace std::chrono_literals;
    std::vector<std::string> argv{LUMO_PROGRAM};
    if (headless) argv.emplace_back("--headless");
    argv.insert(argv.end(), args.begin(), args.end());
    other_pages.clear();  // a new start has a new bridge
    if (!first_start) skip_onboarding(env);
    app.emplace(Child::Options{argv, env});
    ASSERT_TRUE(app->started()) << std::strerror(app->spawn_error());
    auto line = app->first_line(90s);
    ASSERT_TRUE(line) << "no address; stderr:\n" << app->err();
    const std::optional<AppAddress> address = app_address(*line);
    ASSERT_TRUE(address) << *line;
    port = address->port;
    token = address->token;
    page = BridgeSocket::open(port, "/bridge?token=" + token + "&label=main");
    ASSERT_TRUE(page->is_open());
  }
  // A data folder without settings is a first start, which shows the onboarding window and brings
  // it forward in place of every other window; unless a test sets `first_start`, the user is one
  // who went through it already.
  static void skip_onboarding(const std::vector<std::string>& env) {
    for (const std::string& entry : env) {
      if (!entry.starts_with("HOME=")) continue;
      const std::filesystem::path folder = std::filesystem::path(entry.substr(5)) / ".lumo";
      if (std::filesystem::exists(folder / "config.json")) return;
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "config.json") << R"({"onboarded":true})";
      return;
    }
  }
  bool first_start = false;

  // Another page on the same bridge, showing the window labelled `label`, once the bridge has
  // answered it: from then on the events for its label reach it.
  std::unique_ptr<BridgeSocket> open_page(const std::string& label) {
    auto socket = BridgeSocket::open(port, "/bridge?token=" + token + "&label=" + label);
    if (!socket || !socket->is_open()) return socket;
    socket->send(R"({"type":"invoke","id":0,"cmd":"no_such_command","args":{}})");
    while (auto frame = socket->receive()) {
      auto parsed = nlohmann::json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == 0) break;
    }
    return socket;
  }
  // Closes the page and ends the app, which must exit cleanly.
  void stop() {
    using namespace std::chrono_literals;
    other_pages.clear();
    page.reset();
    if (!app) return;
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(Child::exit_code(app->wait(90s)), 0) << app->err();
  }

  // The reply to one call; the events that come first are kept. A command the notch bar's page
  // may not call goes from the page of a window that may (invoke_in).
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    if (std::string label = window_for_command(command, "main"); label != "main") return invoke_in(label, command, args);
    const std::uint64_t id = ++next_id;
    page->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto frame = page->receive()) {
      nlohmann::json parsed = nlohmann::json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed;
      if (parsed["type"] == "event") events.push_back(parsed);
    }
    return nlohmann::json();
  }
  // The replies to calls sent together, each from the page of a window that may call it, before
  // any reply is read; in the calls' order. The main page's events that come meanwhile are kept.
  std::vector<nlohmann::json> invoke_together(
      const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
    std::vector<std::pair<BridgeSocket*, std::uint64_t>> sent;
    for (const auto& [command, args] : calls) {
      BridgeSocket* from = page.get();
      if (std::string label = window_for_command(command, "main"); label != "main") {
        std::unique_ptr<BridgeSocket>& other = other_pages[label];
        if (!other) other = open_page(label);
        from = other.get();
      }
      const std::uint64_t id = ++next_id;
      from->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
      sent.emplace_back(from, id);
    }
    std::map<std::uint64_t, nlohmann::json> replies;
    std::vector<nlohmann::json> in_order;
    for (const auto& [from, id] : sent) {
      while (!replies.contains(id)) {
        auto frame = from->receive();
        if (!frame) break;
        nlohmann::json parsed = nlohmann::json::parse(*frame);
        if (parsed["type"] == "reply" && parsed["id"].is_number_unsigned())
          replies[parsed["id"].get<std::uint64_t>()] = parsed;
        else if (parsed["type"] == "event" && from == page.get())
          events.push_back(parsed);
      }
      in_order.push_back(replies[id]);
    }
    return in_order;
  }
  // The reply to one call from the page of the window `label` (opened on its first call): each
  // window may call only the commands of its own view. Its events are not kept.
  nlohmann::json invoke_in(const std::string& label, const std::string& command, const nlohmann::json& args) {
    std::unique_ptr<BridgeSocket>& other = other_pages[label];
    if (!other) other = open_page(label);
    const std::uint64_t id = ++next_id;
    other->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto frame = other->receive()) {
      nlohmann::json parsed = nlohmann::json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed;
    }
    return nlohmann::json();
  }
  // The next event of that name (kept ones first); null when none comes in time.
  nlohmann::json next_event(const std::string& name) {
    for (auto it = events.begin(); it != events.end(); ++it) {
      if ((*it)["event"] != name) continue;
      nlohmann::json found = *it;
      events.erase(it);
      return found;
    }
    while (auto frame = page->receive()) {
      nlohmann::json parsed = nlohmann::json::parse(*frame);
      if (parsed["type"] == "event" && parsed["event"] == name) return parsed;
    }
    return nlohmann::json();
  }

  std::optional<Child> app;
  std::unique_ptr<BridgeSocket> page;
  std::map<std::string, std::unique_ptr<BridgeSocket>> other_pages;
  std::uint16_t port = 0;
  std::string token;
  std::vector<nlohmann::json> events;
  std::uint64_t next_id = 0;
};

}  // namespace lumo::testing
