// A WebSocket server on 127.0.0.1 (Beast, in the test) standing in for Lumo's live relay: it serves
// connections one after another, recording each upgrade's authorization and target, and hands
// every request to the test's script, which refuses it, talks over the socket or answers plain HTTP.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::voice::live::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What the server saw: every connection, the upgrades' authorization and target, the frames read.
struct Seen {
  std::mutex lock;
  std::vector<std::string> authorization;
  std::vector<std::string> targets;
  std::vector<std::string> frames;
  int connections = 0;
};

// The tool answers among the frames the server read, by call id: each answer's `response`.
inline std::map<std::string, nlohmann::ordered_json> tool_answers(Seen& seen) {
  std::map<std::string, nlohmann::ordered_json> answers;
  std::lock_guard guard(seen.lock);
  for (const std::string& frame : seen.frames) {
    const nlohmann::ordered_json message = nlohmann::ordered_json::parse(frame);
    if (!message.contains("toolResponse")) continue;
    const nlohmann::ordered_json& response = message["toolResponse"]["functionResponses"][0];
    answers[response["id"].get<std::string>()] = response["response"];
  }
  return answers;
}

// Serves connections one after another on 127.0.0.1; each is handed the HTTP request and the
// socket, and answers as the test's script says.
class LoopbackRelay {
 public:
  using Script = std::function<void(int index, http::request<http::string_body>&, tcp::socket&, beast::flat_buffer&)>;

  explicit LoopbackRelay(Script script) : m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
                                          m_script(std::move(script)) {
    m_thread = std::thread([this] { serve(); });
  }
  ~LoopbackRelay() {
    m_stopping = true;
    // A blocking accept does not notice its acceptor closing: a last connection wakes it.
    beast::error_code ignored;
    tcp::socket wake(m_io);
    wake.connect({asio::ip::make_address("127.0.0.1"), m_port}, ignored);
    wake.close(ignored);
    m_thread.join();
  }
  std::uint16_t port() const { return m_port; }
  Seen& seen() { return m_seen; }

 private:
  void serve() {
    for (int index = 0; !m_stopping; ++index) {
      beast::error_code ec;
      tcp::socket socket(m_io);
      m_acceptor.accept(socket, ec);
      if (ec || m_stopping) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      {
        std::lock_guard guard(m_seen.lock);
        ++m_seen.connections;
        if (websocket::is_upgrade(request)) {
          m_seen.authorization.emplace_back(request[http::field::authorization]);
          m_seen.targets.emplace_back(request.target());
        }
      }
      m_script(index, request, socket, buffer);
    }
  }

  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::uint16_t m_port = m_acceptor.local_endpoint().port();
  Script m_script;
  Seen m_seen;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// Answers with `status`, `headers` and `body`, then ends the socket.
inline void answer_http(tcp::socket& socket, unsigned status, std::vector<std::pair<std::string, std::string>> headers,
                        std::string body) {
  http::response<http::string_body> answer{static_cast<http::status>(status), 11};
  for (auto& [name, value] : headers) answer.set(name, value);
  answer.body() = std::move(body);
  answer.prepare_payload();
  beast::error_code ignored;
  http::write(socket, answer, ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

// Accepts the upgrade, reads `reads` frames into `seen`, sends `sends`, then (when `read_until`
// is given) reads frames into `seen` until one holds it, then closes with `code` and `reason`
// (none: drops the socket).
inline void talk(Seen& seen, http::request<http::string_body>& request, tcp::socket& socket, int reads,
                 std::vector<std::string> sends, std::optional<std::uint16_t> code, std::string reason = {},
                 std::string_view read_until = {}) {
  websocket::stream<tcp::socket&> ws(socket);
  beast::error_code ec;
  ws.accept(request, ec);
  if (ec) return;
  auto read_one = [&]() -> std::optional<std::string> {
    beast::flat_buffer frame;
    ws.read(frame, ec);
    if (ec) return std::nullopt;
    std::string text = beast::buffers_to_string(frame.data());
    std::lock_guard guard(seen.lock);
    seen.frames.push_back(text);
    return text;
  };
  for (int i = 0; i < reads; ++i)
    if (!read_one()) return;
  for (const std::string& text : sends) {
    ws.text(true);
    ws.write(asio::buffer(text), ec);
    if (ec) return;
  }
  if (!read_until.empty()) {
    while (std::optional<std::string> text = read_one())
      if (text->find(read_until) != std::string::npos) break;
    if (ec) return;
  }
  if (code) ws.close(websocket::close_reason(static_cast<websocket::close_code>(*code), reason), ec);
  beast::flat_buffer rest;
  while (!ec) ws.read(rest, ec);
}

}  // namespace lumo::voice::live::loopback
