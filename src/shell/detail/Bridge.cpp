#include "shell/detail/Bridge.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "config/AssetTable.h"
#include "config/BuiltinConfig.h"
#include "shell/detail/Frames.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace lumo::shell::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kMaxMessage = 64ull * 1024 * 1024;
// A page that stops reading is dropped once this many frames wait for it.
constexpr std::size_t kMaxQueuedFrames = 10000;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i] == '+' ? ' ' : in[i];
  }
  return out;
}

// The value of the first query parameter `name`, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Compares without stopping at the first difference, so the time taken says nothing about how
// much of a guessed token was right.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 32) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

RequestAccess check_request(const RequestFacts& facts, std::uint16_t port, std::string_view token) {
  RequestAccess access;
  std::string own_host = fmt::format("127.0.0.1:{}", port);
  if (facts.host != own_host) return access;
  if (facts.origin && *facts.origin != "http://" + own_host) return access;

  std::string_view target = facts.target;
  std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  access.path = std::string(target.substr(0, question));
  if (access.path.empty() || access.path.front() != '/') return access;

  auto query_token = query_value(query, "token");
  if (query_token) {
    if (!same_token(*query_token, token)) return access;
    access.token_in_query = true;
  } else {
    auto cookie = cookie_value(facts.cookie, "lumo_token");
    if (!cookie || !same_token(*cookie, token)) return access;
  }
  auto label = query_value(query, "label");
  access.label = label ? *label : "main";
  if (!valid_label(access.label)) return access;
  access.allowed = true;
  return access;
}

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  class WsSession;
  class Handle;

  base::Runtime& runtime;
  BridgeOptions options;
  BridgeHost& host;
  base::Logger& log;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string csp;

  // Host calls happen under the shared side; stop() takes the exclusive side once to end them.
  std::shared_mutex host_gate;
  bool stopped = false;

  std::mutex sessions_mutex;
  std::condition_variable sessions_gone;
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;
  std::size_t live_http = 0;
  std::atomic<std::uint64_t> next_connection{1};

  Impl(base::Runtime& rt, BridgeOptions opts, BridgeHost& h)
      : runtime(rt),
        options(std::move(opts)),
        host(h),
        log(options.log ? *options.log : base::Logger::standard()),
        acceptor(asio::make_strand(rt.io_context())),
        csp(config::kContentSecurityPolicy) {}

  template <class F>
  void with_host(F&& f) {
    std::shared_lock gate(host_gate);
    if (!stopped) f(host);
  }

  void trace(std::string_view text) {
    if (options.trace) log.line(text);
  }

  void accept();
  void stop();
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

void set_page_headers(Response& res, std::string_view csp) {
  res.set("Content-Security-Policy", beast::string_view(csp.data(), csp.size()));
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
}

Response forbidden(const Request& req) {
  Response res{http::status::forbidden, req.version()};
  res.set(http::field::server, "Lumo");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = "Forbidden\n";
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

std::string with_charset(std::string_view type) {
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
    return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

// Whether the page takes brotli-encoded bodies: a "br" coding in Accept-Encoding without q=0.
bool accepts_brotli(const Request& req) {
  std::string_view accept = sv(req[http::field::accept_encoding]);
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ')
      coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ')
      coding.remove_suffix(1);
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view value = params.substr(q + 2);
    return !(value.starts_with("0") && value.find_first_of("123456789") == std::string_view::npos);
  }
  return false;
}

}  // namespace

// The handle the host and the responders hold: a weak reference, so a reply for a page that has
// gone is dropped and nothing outlives the connection's socket.
class Bridge::Impl::Handle final : public BridgeConnection {
 public:
  Handle(std::weak_ptr<WsSession> session, std::uint64_t id, std::string label)
      : m_session(std::move(session)), m_id(id), m_label(std::move(label)) {}
  std::uint64_t connection_id() const override { return m_id; }
  const std::string& label() const override { return m_label; }
  void send_text(std::string frame) override;
  void close() override;
  void send_reply(std::uint64_t id, bool ok, std::string_view body) override;

 private:
  std::weak_ptr<WsSession> m_session;
  std::uint64_t m_id;
  std::string m_label;
};

class Bridge::Impl::WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Impl> impl, beast::tcp_stream stream, std::uint64_t id, std::string label)
      : m_impl(std::move(impl)), m_ws(std::move(stream)), m_id(id), m_label(std::move(label)) {}

  void start(Request request) {
    m_handle = std::make_shared<Handle>(weak_from_this(), m_id, m_label);
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Lumo"); }));
    m_ws.read_message_max(kMaxMessage);
    m_ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void send(std::string frame) {
    asio::post(m_ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->m_closing) return;
      if (self->m_queue.size() >= kMaxQueuedFrames) {
        self->m_impl->log.line(
            fmt::format("[shell] {} page stopped reading; closing its connection", self->m_label));
        self->close_now();
        return;
      }
      self->m_queue.push_back(std::move(frame));
      if (self->m_queue.size() == 1) self->write_next();
    });
  }

  void close() {
    asio::post(m_ws.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

  const std::shared_ptr<Handle>& handle() const { return m_handle; }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    m_open = true;
    m_impl->trace(fmt::format("[shell] {} page connected", m_label));
    m_impl->with_host([&](BridgeHost& host) { host.on_open(m_handle); });
    read_next();
  }

  void read_next() {
    m_ws.async_read(m_buffer,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    if (m_ws.got_text()) {
      std::string text = beast::buffers_to_string(m_buffer.data());
      m_impl->with_host([&](BridgeHost& host) { host.on_frame(m_handle, std::move(text)); });
    }
    m_buffer.consume(m_buffer.size());
    read_next();
  }

  void write_next() {
    m_ws.text(true);
    m_ws.async_write(asio::buffer(m_queue.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (ec) {
      m_queue.clear();
      return close_now();
    }
    m_queue.pop_front();
    if (!m_queue.empty() && !m_closing) write_next();
  }

  void close_now() {
    if (m_closing) return;
    m_closing = true;
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).socket().close(ignored);
  }

  void finish() {
    if (m_finished) return;
    m_finished = true;
    close_now();
    if (m_open) {
      m_impl->trace(fmt::format("[shell] {} page disconnected", m_label));
      m_impl->with_host([&](BridgeHost& host) { host.on_close(m_id); });
    }
    std::lock_guard lock(m_impl->sessions_mutex);
    m_impl->sessions.erase(m_id);
    m_impl->sessions_gone.notify_all();
  }

  std::shared_ptr<Impl> m_impl;
  websocket::stream<beast::tcp_stream> m_ws;
  std::uint64_t m_id;
  std::string m_label;
  std::shared_ptr<Handle> m_handle;
  beast::flat_buffer m_buffer;
  std::deque<std::string> m_queue;
  bool m_open = false;
  bool m_closing = false;
  bool m_finished = false;
};

void Bridge::Impl::Handle::send_text(std::string frame) {
  if (auto session = m_session.lock()) session->send(std::move(frame));
}

void Bridge::Impl::Handle::close() {
  if (auto session = m_session.lock()) session->close();
}

void Bridge::Impl::Handle::send_reply(std::uint64_t id, bool ok, std::string_view body) {
  if (auto session = m_session.lock()) session->send(reply_frame(id, ok, body));
}

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket)
      : m_impl(std::move(impl)), m_stream(std::move(socket)) {}

  void start() {
    {
      std::lock_guard lock(m_impl->sessions_mutex);
      ++m_impl->live_http;
    }
    read_next();
  }

  ~HttpSession() {
    std::lock_guard lock(m_impl->sessions_mutex);
    --m_impl->live_http;
    m_impl->sessions_gone.notify_all();
  }

 private:
  void read_next() {
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    m_parser->body_limit(64 * 1024);
    m_stream.expires_after(kHttpTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return close();
    Request req = m_parser->release();
    RequestFacts facts;
    facts.target = sv(req.target());
    facts.host = sv(req[http::field::host]);
    if (req.find(http::field::origin) != req.end()) facts.origin = sv(req[http::field::origin]);
    facts.cookie = sv(req[http::field::cookie]);
    facts.websocket = websocket::is_upgrade(req);
    RequestAccess access = check_request(facts, m_impl->port, m_impl->options.token);
    if (!access.allowed) {
      m_impl->trace(fmt::format("[shell] refused {} {}", sv(req.method_string()),
                                access.path.empty() ? "?" : access.path));
      return write(forbidden(req), false);
    }
    if (facts.websocket) {
      if (access.path != "/bridge") return write(forbidden(req), false);
      std::uint64_t id = m_impl->next_connection++;
      auto session = std::make_shared<Bridge::Impl::WsSession>(m_impl, std::move(m_stream), id, access.label);
      {
        std::lock_guard lock(m_impl->sessions_mutex);
        if (m_impl->stopped) return;
        m_impl->sessions[id] = session;
      }
      session->start(std::move(req));
      return;
    }
    bool keep = req.keep_alive();
    write(respond(req, access), keep);
  }

  Response respond(const Request& req, const RequestAccess& access) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res{http::status::method_not_allowed, req.version()};
      res.set(http::field::server, "Lumo");
      res.set(http::field::allow, "GET, HEAD");
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      return res;
    }
    Response res{http::status::ok, req.version()};
    res.set(http::field::server, "Lumo");
    set_page_headers(res, m_impl->csp);
    if (access.token_in_query) {
      res.set(http::field::set_cookie,
              fmt::format("lumo_token={}; Path=/; HttpOnly; SameSite=Strict", m_impl->options.token));
    }
    if (access.path == "/lumo-init.js") {
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      res.set(http::field::cache_control, "no-store");
      m_impl->with_host([&](BridgeHost& host) { res.body() = host.init_script(); });
    } else if (access.path == "/bridge") {
      res.result(http::status::bad_request);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "The bridge speaks WebSocket only.\n";
    } else {
      const config::AssetEntry* entry =
          m_impl->options.assets ? config::resolve_asset(*m_impl->options.assets, access.path) : nullptr;
      if (!entry) {
        m_impl->log.line(fmt::format("[shell] asset not found: {}", access.path));
        res.result(http::status::not_found);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "asset not found\n";
      } else {
        std::string etag = fmt::format("\"{:016x}\"", entry->digest);
        res.set(http::field::content_type, with_charset(config::asset_content_type(entry->path)));
        res.set(http::field::etag, etag);
        res.set(http::field::vary, "Accept-Encoding");
        res.set(http::field::cache_control, entry->path == "/index.html" ? "no-store" : "no-cache");
        if (sv(req[http::field::if_none_match]) == etag && entry->path != "/index.html") {
          res.result(http::status::not_modified);
        } else if (accepts_brotli(req)) {
          res.set(http::field::content_encoding, "br");
          res.body().assign(reinterpret_cast<const char*>(entry->data), entry->compressed_size);
        } else {
          auto bytes = config::decompress_asset(*entry);
          if (!bytes) {
            m_impl->log.line(fmt::format("[shell] {}", bytes.error().message()));
            res.result(http::status::internal_server_error);
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "damaged asset\n";
          } else {
            res.body() = std::move(*bytes);
          }
        }
      }
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) {
      auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    return res;
  }

  void write(Response res, bool keep_alive) {
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(m_stream, *shared,
                      [self = shared_from_this(), shared, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec || !keep_alive) return self->close();
                        self->read_next();
                      });
  }

  void close() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.close();
  }

  std::shared_ptr<Bridge::Impl> m_impl;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
};

}  // namespace

void Bridge::Impl::accept() {
  acceptor.async_accept(asio::make_strand(runtime.io_context()),
                        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                          if (ec) {
                            if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
                          } else {
                            // Frames are small and answered one by one: send each at once.
                            beast::error_code ignored;
                            socket.set_option(tcp::no_delay(true), ignored);
                            std::make_shared<HttpSession>(self, std::move(socket))->start();
                          }
                          self->accept();
                        });
}

void Bridge::Impl::stop() {
  {
    std::unique_lock gate(host_gate);
    if (stopped) return;
    stopped = true;
  }
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<WsSession>> open;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [id, weak] : sessions)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  for (auto& session : open)
    session->close();
  open.clear();
  // The sessions end on the runtime's threads; wait (boundedly) so none outlives the server.
  std::unique_lock lock(sessions_mutex);
  if (!runtime.on_worker_thread())
    sessions_gone.wait_for(lock, std::chrono::seconds(2), [&] { return sessions.empty(); });
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() {
  stop();
}

Result<std::unique_ptr<Bridge>> Bridge::start(base::Runtime& runtime, BridgeOptions options,
                                              BridgeHost& host) {
  auto impl = std::make_shared<Impl>(runtime, std::move(options), host);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Error(
        fmt::format("the bridge couldn't listen on 127.0.0.1:{}: {}", impl->options.port, ec.message()),
        base::ErrorKind::Io, ec.value());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  asio::post(impl->acceptor.get_executor(), [impl] { impl->accept(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const {
  return m_impl->port;
}

void Bridge::stop() {
  m_impl->stop();
}

}  // namespace lumo::shell::detail
