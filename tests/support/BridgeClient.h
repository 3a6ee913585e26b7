// A small HTTP and WebSocket client for the shell's loopback bridge, for tests and benchmarks.
// Every call is synchronous and bounded by a receive timeout.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace lumo::testing {

namespace bridge_client_detail {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
}  // namespace bridge_client_detail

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
// to send another.
inline HttpAnswer http_request(std::uint16_t port, const std::string& target, const Headers& headers = {},
                               const std::string& address = "127.0.0.1") {
  using namespace bridge_client_detail;
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address(address, ec), port), ec);
  if (ec) return {};
  set_receive_timeout(socket, std::chrono::seconds(10));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  bool host_given = false;
  for (auto& [name, value] : headers) {
    if (beast::iequals(name, "host")) host_given = true;
    request.set(name, value);
  }
  if (!host_given) request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec && ec != http::error::end_of_stream) return {};
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  for (auto& field : response) {
    std::string name(field.name_string());
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  answer.body = std::move(response.body());
  return answer;
}

// A page's WebSocket to the bridge.
class BridgeSocket {
 public:
  // Opens "/bridge?token=<token>&label=<label>" (or `target`) with the page's Origin. On a refused
  // upgrade, `status()` holds the HTTP status of the answer.
  static std::unique_ptr<BridgeSocket> open(std::uint16_t port, const std::string& target,
                                            const Headers& headers = {}) {
    using namespace bridge_client_detail;
    auto socket = std::unique_ptr<BridgeSocket>(new BridgeSocket());
    beast::error_code ec;
    auto& lowest = socket->m_ws.next_layer();
    lowest.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return socket;
    lowest.set_option(tcp::no_delay(true), ec);
    set_receive_timeout(lowest, std::chrono::seconds(10));
    std::string host = "127.0.0.1:" + std::to_string(port);
    bool origin_given = false;
    for (auto& [name, value] : headers) {
      if (beast::iequals(name, "host")) host = value;
      if (beast::iequals(name, "origin")) origin_given = true;
    }
    socket->m_ws.set_option(
        websocket::stream_base::decorator([headers, port, origin_given](websocket::request_type& req) {
          if (!origin_given) req.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
          for (auto& [name, value] : headers)
            if (!beast::iequals(name, "host")) req.set(name, value);
        }));
    websocket::response_type response;
    socket->m_ws.handshake(response, host, target, ec);
    socket->m_status = static_cast<int>(response.result_int());
    socket->m_open = !ec;
    return socket;
  }

  bool is_open() const { return m_open; }
  int status() const { return m_status; }

  bool send(const std::string& text) {
    bridge_client_detail::beast::error_code ec;
    m_ws.text(true);
    m_ws.write(bridge_client_detail::asio::buffer(text), ec);
    return !ec;
  }

  // The next text frame; nullopt on time-out or close.
  std::optional<std::string> receive() {
    bridge_client_detail::beast::error_code ec;
    bridge_client_detail::beast::flat_buffer buffer;
    m_ws.read(buffer, ec);
    if (ec) return std::nullopt;
    return bridge_client_detail::beast::buffers_to_string(buffer.data());
  }

  void set_timeout(std::chrono::milliseconds wait) {
    bridge_client_detail::set_receive_timeout(m_ws.next_layer(), wait);
  }

 private:
  BridgeSocket() : m_ws(m_io) {}
  bridge_client_detail::asio::io_context m_io;
  bridge_client_detail::websocket::stream<bridge_client_detail::tcp::socket> m_ws;
  int m_status = 0;
  bool m_open = false;
};

}  // namespace lumo::testing
