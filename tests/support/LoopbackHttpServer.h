// An HTTP server on a loopback port for the tests and benchmarks of what talks to one: it answers
// every request with one fixed status and body, on each connection for as long as the peer keeps
// it, and counts the connections it took.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::testing {

struct LoopbackHttpAnswer {
  int status = 200;
  std::string body;
  // Close each connection right after its first answer without saying so, as a server does with
  // a kept connection it times out.
  bool close_after_answer = false;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(LoopbackHttpAnswer answer = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // 0 when no port could be taken.
  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  int connections() const { return m_accepted.load(); }

 private:
  void accept_all();
  void serve(int peer);

  LoopbackHttpAnswer m_answer;
  std::string m_reply;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<int> m_accepted{0};
  std::thread m_accepting;
  std::vector<std::thread> m_connections;  // the accepting thread's own until it ends
};

}  // namespace lumo::testing
