// The fake of Lumo's server (tests/fakes/backend/fake_backend.py) as a child process for one test:
// started on a scenario, asked what it saw, its held replies released, stopped with the test.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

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

  std::string error;

 private:
  std::string fetch(std::string_view method, std::string_view path) const;

  pid_t m_pid = -1;
  std::string m_host;
  int m_port = 0;
};

}  // namespace lumo::backend
