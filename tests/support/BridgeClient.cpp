#include "BridgeClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <memory>
#include <optional>

namespace lumo::testing {

namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the loop until `ready` holds, `limit` has passed or nothing is left under way.
template <class Ready>
void run_until(asio::io_context& io, Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (io.stopped()) io.restart();
    if (io.run_one_until(deadline) == 0 && (io.stopped() || std::chrono::steady_clock::now() >= deadline)) return;
  }
}

// Runs one operation on the socket, started by `start` with its completion handler, for at most
// `limit`; one that takes longer is given up with the connection, which it leaves in no state to go
// on. The socket's own receive time-out can't bound a read: Asio waits again, without a limit, for
// a socket whose read timed out.
template <class Start>
beast::error_code run_bounded(asio::io_context& io, tcp::socket& socket, Start start,
                              std::chrono::milliseconds limit) {
  auto outcome = std::make_shared<std::optional<beast::error_code>>();
  start([outcome](beast::error_code ec, auto&&...) { *outcome = ec; });
  run_until(io, [&] { return outcome->has_value(); }, limit);
  if (outcome->has_value()) return **outcome;
  beast::error_code ignored;
  socket.close(ignored);
  run_until(io, [&] { return outcome->has_value(); }, std::chrono::seconds(10));
  return asio::error::timed_out;
}

}  // namespace

HttpAnswer http_request(std::uint16_t port, const std::string& target, const Headers& headers,
                        const std::string& address, std::chrono::milliseconds wait) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address(address, ec), port), ec);
  if (ec) return {};
  http::request<http::empty_body> request{http::verb::get, target, 11};
  bool host_given = false;
  for (auto& [name, value] : headers) {
    if (beast::iequals(name, "host")) host_given = true;
    request.set(name, value);
  }
  if (!host_given) request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  ec = run_bounded(io, socket, [&](auto done) { http::async_write(socket, request, std::move(done)); }, wait);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  ec = run_bounded(io, socket, [&](auto done) { http::async_read(socket, buffer, response, std::move(done)); },
                   wait);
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
  // A read runs on `io` only while a call waits, bounded by `wait`. One that outlasts its wait
  // stays under way, so the frame it brings later is the next one received and the socket stays
  // usable: the socket's own receive time-out can't bound a read, since Asio waits again, without
  // a limit, for a socket whose read timed out.
  std::chrono::milliseconds wait{std::chrono::seconds(60)};
  bool reading = false;
  std::optional<std::string> arrived;
  bool failed = false;

  void start_read() {
    reading = true;
    read_buffer.clear();
    ws.async_read(read_buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        failed = true;
        return;
      }
      arrived = beast::buffers_to_string(read_buffer.data());
    });
  }

  template <class Ready>
  void run_until(Ready ready, std::chrono::milliseconds limit) {
    lumo::testing::run_until(io, ready, limit);
  }

  // One operation bounded as above; one that outlasts its limit leaves the socket failed.
  template <class Start>
  beast::error_code run_bounded(Start start, std::chrono::milliseconds limit) {
    const beast::error_code ec = lumo::testing::run_bounded(io, ws.next_layer(), start, limit);
    if (ec == asio::error::timed_out) failed = true;
    return ec;
  }
};

BridgeSocket::BridgeSocket() : m_stream(std::make_unique<Stream>()) {}

BridgeSocket::~BridgeSocket() {
  if (!m_stream->reading) return;
  // The read under way ends with the socket, before what it refers to goes.
  beast::error_code ignored;
  m_stream->ws.next_layer().close(ignored);
  m_stream->run_until([this] { return !m_stream->reading; }, std::chrono::seconds(10));
}

std::unique_ptr<BridgeSocket> BridgeSocket::open(std::uint16_t port, const std::string& target,
                                                 const Headers& headers) {
  auto socket = std::unique_ptr<BridgeSocket>(new BridgeSocket());
  auto& ws = socket->m_stream->ws;
  beast::error_code ec;
  auto& lowest = ws.next_layer();
  lowest.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return socket;
  lowest.set_option(tcp::no_delay(true), ec);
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
  ec = socket->m_stream->run_bounded(
      [&](auto done) { ws.async_handshake(response, host, target, std::move(done)); },
      std::chrono::seconds(30));
  socket->m_status = static_cast<int>(response.result_int());
  socket->m_open = !ec;
  return socket;
}

bool BridgeSocket::send(const std::string& text) {
  Stream& stream = *m_stream;
  if (stream.failed) return false;
  stream.ws.text(true);
  // A page's frames are small and the bridge reads them at once: the bound only keeps a stuck
  // peer from holding the test.
  return !stream.run_bounded([&](auto done) { stream.ws.async_write(asio::buffer(text), std::move(done)); },
                             std::chrono::seconds(60));
}

std::optional<std::string> BridgeSocket::receive() {
  Stream& stream = *m_stream;
  if (!stream.arrived && !stream.failed) {
    if (!stream.reading) stream.start_read();
    stream.run_until([&] { return !stream.reading; }, stream.wait);
  }
  return std::exchange(stream.arrived, std::nullopt);
}

void BridgeSocket::set_timeout(std::chrono::milliseconds wait) {
  m_stream->wait = wait;
}

}  // namespace lumo::testing
