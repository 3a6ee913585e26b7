// The loopback server's shared state behind Bridge: the listener, the options, the gate that
// ends calls to the host, and the open WebSocket sessions. Only the server's own files (the
// acceptor and the two sessions) include it; they alone see Asio and Beast.
#pragma once

#include "shell/detail/Bridge.h"
#include "shell/detail/ConnectionLimits.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

// How long a new connection has to send a request that passes the access rule. A page sends its
// request as soon as it connects; only strangers need longer.
inline constexpr auto kFirstRequestWait = std::chrono::seconds(2);

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  base::Runtime& runtime;
  BridgeOptions options;
  BridgeHost& host;
  base::Logger& log;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  // Host calls happen under the shared side; stop() takes the exclusive side once to end them.
  std::shared_mutex host_gate;
  bool stopped = false;

  std::mutex sessions_mutex;
  std::condition_variable sessions_gone;
  std::map<std::uint64_t, std::weak_ptr<BridgeConnection>> sessions;
  std::atomic<std::uint64_t> next_connection{1};

  // Connections that have not shown a secret yet, by client.
  ConnectionLimits limits;
  // How long accepting waits after running out of descriptors; zero while accepting works.
  // On the acceptor's strand.
  std::chrono::milliseconds accept_pause{0};

  Impl(base::Runtime& runtime, base::Logger& log, BridgeOptions options, BridgeHost& host);

  template <class F>
  void with_host(F&& f) {
    std::shared_lock gate(host_gate);
    if (!stopped) f(host);
  }

  void trace(std::string_view text);
  void accept();
  // Starts serving an accepted connection.
  void take(tcp::socket socket);
  // Accepting failed for want of descriptors or memory: try again after a growing pause.
  void pause_accepting(const beast::error_code& ec);
  void stop();
};

// Serves the HTTP requests of an accepted connection from `client` (its address), which counts
// under the limits until its first request passes the access rule.
void start_http_session(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket, std::string client);

// Takes over a connection whose upgrade passed the checks as the WebSocket of the page `label`.
void start_ws_session(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket, std::string label,
                      Request request);

}  // namespace lumo::shell::detail
