// A small HTTP and WebSocket client for the shell's loopback bridge, for tests and benchmarks.
// Every call is synchronous and bounded in time. It speaks HTTP/1.1 and the WebSocket protocol
// over a plain socket itself: a client of Beast's took half a minute of a cold build to compile.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;                              // 0: no answer (refused, closed, timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a fresh connection. Host defaults to "127.0.0.1:<port>"; give a "host" header
// to send another. Sending the request and reading the answer may take `wait` each; a server that
// takes longer gives no answer.
HttpAnswer http_request(std::uint16_t port, const std::string& target, const Headers& headers = {},
                        const std::string& address = "127.0.0.1",
                        std::chrono::milliseconds wait = std::chrono::seconds(10));

// A page's WebSocket to the bridge.
class BridgeSocket {
 public:
  // Opens "/bridge?token=<token>&label=<label>" (or `target`) with the page's Origin. On a refused
  // upgrade, `status()` holds the HTTP status of the answer.
  static std::unique_ptr<BridgeSocket> open(std::uint16_t port, const std::string& target,
                                            const Headers& headers = {});
  ~BridgeSocket();

  bool is_open() const { return m_open; }
  int status() const { return m_status; }

  bool send(const std::string& text);

  // The next text frame; nullopt on time-out or close. A read that times out stays under way: the
  // frame it brings later is the next one received.
  std::optional<std::string> receive();

  // How long receive() waits for a frame; 60 s unless set.
  void set_timeout(std::chrono::milliseconds wait);

 private:
  struct Stream;
  BridgeSocket();
  std::unique_ptr<Stream> m_stream;
  int m_status = 0;
  bool m_open = false;
};

}  // namespace lumo::testing
