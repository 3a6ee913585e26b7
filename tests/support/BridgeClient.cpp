#include "BridgeClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <sys/socket.h>

namespace lumo::testing {

namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
}  // namespace

HttpAnswer http_request(std::uint16_t port, const std::string& target, const Headers& headers,
                        const std::string& address) {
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

struct BridgeSocket::Stream {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  // Kept between frames, as a page's own client keeps its read buffer: a frame of some MB does
  // not fault in fresh pages at each call.
  beast::flat_buffer read_buffer;
};

BridgeSocket::BridgeSocket() : m_stream(std::make_unique<Stream>()) {}
BridgeSocket::~BridgeSocket() = default;

std::unique_ptr<BridgeSocket> BridgeSocket::open(std::uint16_t port, const std::string& target,
                                                 const Headers& headers) {
  auto socket = std::unique_ptr<BridgeSocket>(new BridgeSocket());
  auto& ws = socket->m_stream->ws;
  beast::error_code ec;
  auto& lowest = ws.next_layer();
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
  ws.set_option(
      websocket::stream_base::decorator([headers, port, origin_given](websocket::request_type& req) {
        if (!origin_given) req.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
        for (auto& [name, value] : headers)
          if (!beast::iequals(name, "host")) req.set(name, value);
      }));
  websocket::response_type response;
  ws.handshake(response, host, target, ec);
  socket->m_status = static_cast<int>(response.result_int());
  socket->m_open = !ec;
  return socket;
}

bool BridgeSocket::send(const std::string& text) {
  beast::error_code ec;
  m_stream->ws.text(true);
  m_stream->ws.write(asio::buffer(text), ec);
  return !ec;
}

std::optional<std::string> BridgeSocket::receive() {
  beast::error_code ec;
  beast::flat_buffer& buffer = m_stream->read_buffer;
  buffer.clear();
  m_stream->ws.read(buffer, ec);
  if (ec) return std::nullopt;
  return beast::buffers_to_string(buffer.data());
}

void BridgeSocket::set_timeout(std::chrono::milliseconds wait) {
  set_receive_timeout(m_stream->ws.next_layer(), wait);
}

}  // namespace lumo::testing
