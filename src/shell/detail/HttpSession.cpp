// One HTTP connection to the loopback server: each request is checked by the access rule, then
// answered from PageAnswers or, for the bridge's upgrade, handed to a WebSocket session.
#include "base/Log.h"
#include "base/Runtime.h"
#include "shell/detail/BridgeServer.h"
#include "shell/detail/PageAnswers.h"
#include "shell/detail/RequestAccess.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include <chrono>
#include <optional>

namespace lumo::shell::detail {

namespace {

// What one connection may hold: a request's header block, a body (the server takes none: GET
// and HEAD only), and the read buffer, which also bounds what a client sends ahead.
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 1024;
constexpr std::size_t kBufferLimit = kHeaderLimit + kBodyLimit + 1024;
// An idle kept-alive connection of a page is closed after this long.
constexpr auto kHttpTimeout = std::chrono::seconds(30);

using Response = http::response<http::string_body>;

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}

Response to_response(PageAnswer answer, const Request& req, bool keep_alive) {
  Response res{static_cast<http::status>(answer.status), req.version()};
  for (auto& [name, value] : answer.headers)
    res.set(name, value);
  res.body() = std::move(answer.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  if (req.method() == http::verb::head) {
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  return res;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket)
      : m_impl(std::move(impl)), m_stream(std::move(socket)) {}

  void start(std::string_view client) {
    // A newer connection may take this one's place while it has not proven itself.
    auto slot = m_impl->limits.admit(client, [weak = weak_from_this()] {
      if (auto self = weak.lock())
        asio::post(self->m_stream.get_executor(), [self] {
          if (self->m_proven) return;
          self->m_impl->trace("[shell] closed a connection without a secret: a newer one took its place");
          self->close();
        });
    });
    if (!slot) return close();
    m_slot = std::move(*slot);
    // Until a request passes the access rule, the connection gets a short deadline on the
    // runtime's clock; after that, the idle timeout of a page's connection.
    m_impl->runtime.post_after(kFirstRequestWait, [weak = weak_from_this()] {
      if (auto self = weak.lock())
        asio::post(self->m_stream.get_executor(), [self] {
          if (!self->m_proven) self->close();
        });
    });
    read_next();
  }

 private:
  void read_next() {
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    m_parser->body_limit(kBodyLimit);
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
    facts.websocket = beast::websocket::is_upgrade(req);
    const BridgeOptions& options = m_impl->options;
    RequestAccess access = check_request(facts, {m_impl->port, options.token, options.page_key});
    switch (access.verdict) {
      case RequestAccess::Verdict::Refused:
      case RequestAccess::Verdict::StalePage: {
        m_impl->trace(fmt::format("[shell] refused {} {}", sv(req.method_string()), loggable_path(facts.target)));
        bool stale = access.verdict == RequestAccess::Verdict::StalePage && !facts.websocket;
        return write(to_response(stale ? stale_page_answer() : forbidden_answer(), req, false), false);
      }
      case RequestAccess::Verdict::ToPagePrefix:
        prove();
        return write(to_response(page_prefix_answer(access.location), req, req.keep_alive()), req.keep_alive());
      case RequestAccess::Verdict::Allowed:
        prove();
        break;
    }
    if (facts.websocket)
      return start_ws_session(m_impl, m_stream.release_socket(), std::move(access.label), std::move(req));
    if (req.method() == http::verb::get && (access.path == "/" || access.path == "/index.html"))
      m_impl->with_host([&](BridgeHost& host) { host.on_page_load(access.label); });
    PageSource source;
    source.assets = m_impl->options.assets;
    source.log = &m_impl->log;
    source.files = &m_impl->options.asset_files;
    source.documents = m_impl->options.documents;
    source.init_script = [this] {
      std::string script;
      m_impl->with_host([&](BridgeHost& host) { script = host.init_script(); });
      return script;
    };
    PageRequest page{sv(req.method_string()), access.path, sv(req[http::field::if_none_match]),
                     sv(req[http::field::accept_encoding])};
    bool keep = req.keep_alive();
    if (!is_disk_file_request(page, source))
      return write(to_response(answer_page_request(page, source), req, keep), keep);
    // A file on disk may be slow to read (or, refused as it is, no file at all): it is answered
    // from a blocking thread, never on the I/O thread, and the connection reads on afterwards.
    auto held = std::make_shared<Request>(std::move(req));
    m_impl->runtime.spawn_blocking(
        [self = shared_from_this(), held, source = std::move(source),
         path = std::string(access.path)]() mutable {
          PageRequest asked{sv(held->method_string()), path, {}, {}};
          auto res = std::make_shared<Response>(
              to_response(answer_page_request(asked, source), *held, held->keep_alive()));
          asio::post(self->m_stream.get_executor(),
                     [self, res, keep = held->keep_alive()] { self->write(std::move(*res), keep); });
        },
        [self = shared_from_this()](base::BlockingEnd end) {
          if (end.how != base::BlockingEnd::How::Finished)
            asio::post(self->m_stream.get_executor(), [self] { self->close(); });
        });
  }

  void write(Response res, bool keep_alive) {
    m_stream.expires_after(kHttpTimeout);
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(m_stream, *shared,
                      [self = shared_from_this(), shared, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec || !keep_alive) return self->close();
                        self->read_next();
                      });
  }

  void prove() {
    m_proven = true;
    if (m_slot) m_slot->prove();
  }

  void close() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.close();
  }

  std::shared_ptr<Bridge::Impl> m_impl;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer{kBufferLimit};
  std::optional<http::request_parser<http::string_body>> m_parser;
  std::optional<ConnectionLimits::Slot> m_slot;
  bool m_proven = false;  // on the connection's strand
};

}  // namespace

void start_http_session(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket, std::string client) {
  std::make_shared<HttpSession>(std::move(impl), std::move(socket))->start(client);
}

}  // namespace lumo::shell::detail
