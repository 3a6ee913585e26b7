// The fake of Lumo's server (tests/fakes/backend/fake_backend.py) as a child process for one test:
// started on a scenario, asked what it saw, its held replies released, stopped with the test. Its
// live voice relay (fake_live.py) is read and driven here too: the sockets it served, the
// messages and user turns each received, frames sent on demand, the server taken away a while.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace lumo::backend {

class FakeBackend {
 public:
  FakeBackend() = default;
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  ~FakeBackend();

  // Starts the fake on a scenario file and waits until it listens on `host`. False (with the
  // reason in `error`) when it does not come up.
  bool start(const std::filesystem::path& scenario, std::string_view host = "127.0.0.1");
  // A scenario file of the fakes' folder, by its name ("signed-in").
  static std::filesystem::path scenario(std::string_view name);

  // A scenario reply of POST /v1/route as the router gives it, keys in its order: {"label",
  // "decide": {"decision", "chat", "candidates": [{"chat", "differs"}, ...]}, "verify":
  // {"clearly"}}; a part given as none is left out ("decide" too when all of its parts are).
  struct RouteChoice {
    std::string chat;
    std::optional<std::string> differs;
  };
  static nlohmann::ordered_json route_reply(std::optional<std::string> label, std::optional<std::string> decision,
                                            std::optional<std::string> chat, const std::vector<RouteChoice>& candidates,
                                            std::optional<bool> clearly);

  // "http://<host>:<port>".
  std::string base() const;
  // Every /v1/ request the fake has seen, oldest first: {method, path, headers, body}.
  nlohmann::json requests() const;
  // The requests to "<method> <path>".
  nlohmann::json requests_to(std::string_view method, std::string_view path) const;
  // Lets the replies held at `gate` go.
  void release(std::string_view gate) const;
  // Waits (in real time, for the fake's own threads) until `count` requests to the route have come.
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t count) const;

  // The live relay as it stands: {"upgrades": [every upgrade request and the status it got],
  // "connections": [each accepted socket: path, query, headers, messages, turns, sent, closed]}.
  nlohmann::json live() const;
  // Waits (in real time) until `done` holds for live(); the last live() it saw, or none after
  // `limit`.
  std::optional<nlohmann::json> wait_for_live(const std::function<bool(const nlohmann::json&)>& done,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Runs relay actions (fake_live.py lists them) on a connection: by its index, or the newest
  // open one.
  bool live_send(const nlohmann::json& actions, std::optional<std::size_t> connection = std::nullopt) const;
  // The 16 kHz PCM the relay received in one user turn; empty when there is no such turn.
  std::string live_turn_audio(std::size_t connection, std::size_t turn) const;
  // The whole server goes away for `span`: its port refuses connections, open sockets drop.
  void go_down(std::chrono::milliseconds span) const;

  std::string error;

 private:
  std::string fetch(std::string_view method, std::string_view path, const std::string& body = {},
                    long* status = nullptr) const;

  pid_t m_pid = -1;
  std::string m_host;
  int m_port = 0;
};

}  // namespace lumo::backend
