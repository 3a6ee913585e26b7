// The live voice's WebSocket on Beast: every operation of a socket runs on its own strand of the
// runtime's io_context, and the blocking calls of LiveSocket wait for their answers through
// channels, so the reader, the writer and a close never touch the stream at the same time.
#include "voice/live/LiveSocket.h"

#include "backend/ApiBase.h"
#include "base/Channel.h"
#include "base/Runtime.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace lumo::voice::live {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// How long our own close waits for the peer's answer before the socket is simply closed.
constexpr std::chrono::milliseconds kCloseWait{1000};

// The answer's headers in their order: lower-case names; a value with a byte that is not
// visible ASCII or a tab is given as empty.
Pairs response_header_pairs(const websocket::response_type& answer) {
  Pairs pairs;
  for (const auto& field : answer) {
    std::string name(field.name_string());
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string value(field.value());
    for (unsigned char c : value) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) {
        value.clear();
        break;
      }
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

// A channel that is closed when its last holder goes, so a waiter always wakes: with the value
// when it was sent, or with nothing when the work was dropped (the runtime shut down).
template <class T>
struct Answer {
  std::shared_ptr<base::Channel<T>> channel = std::make_shared<base::Channel<T>>();
  struct Closer {
    explicit Closer(std::shared_ptr<base::Channel<T>> held) : channel(std::move(held)) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { channel->close(); }
    std::shared_ptr<base::Channel<T>> channel;
  };
  std::shared_ptr<Closer> closer = std::make_shared<Closer>(channel);
};

struct Opened {};
using OpenAnswer = std::variant<Opened, LiveSocketFailure>;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void send(std::string frame, Answer<std::optional<std::string>> answer) = 0;
  virtual void close() = 0;
};

// The frames read and not yet taken, with their bytes: the socket's thread adds, the reader takes.
struct FrameQueue : base::Channel<LiveFrame> {
  std::atomic<std::size_t> queued_bytes{0};
};
// Frames read and not yet taken may hold this much; more ends the connection.
constexpr std::size_t kMaxQueuedLiveBytes = 8 * kMaxLiveFrame;

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(base::Runtime& runtime, backend::SocketAddress address, std::optional<std::string> authorization,
          std::shared_ptr<FrameQueue> frames, Strand strand, Args&&... stream_args)
      : m_runtime(runtime), m_address(std::move(address)), m_authorization(std::move(authorization)),
        m_frames(std::move(frames)), m_strand(strand), m_resolver(strand),
        m_ws(strand, std::forward<Args>(stream_args)...) {}

  void start(std::chrono::milliseconds limit, Answer<OpenAnswer> answer) {
    m_open_answer = std::move(answer);
    std::weak_ptr<Session> weak = this->weak_from_this();
    m_runtime.post_after(limit, [weak] {
      if (auto self = weak.lock()) asio::post(self->m_strand, [self] { self->time_out(); });
    });
    asio::post(m_strand, [self = this->shared_from_this()] { self->resolve(); });
  }

  void send(std::string frame, Answer<std::optional<std::string>> answer) override {
    asio::post(m_strand, [self = this->shared_from_this(), frame = std::make_shared<std::string>(std::move(frame)),
                          answer = std::move(answer)]() mutable {
      if (!self->m_open || self->m_closing) {
        answer.channel->try_send(std::string("the voice connection has closed"));
        return;
      }
      self->m_ws.text(true);
      self->m_ws.async_write(asio::buffer(*frame), [self, frame, answer](beast::error_code ec, std::size_t) {
        answer.channel->try_send(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
      });
    });
  }

  void close() override {
    asio::post(m_strand, [self = this->shared_from_this()] { self->close_now(); });
  }

 private:
  tcp::socket& lowest() { return beast::get_lowest_layer(m_ws); }

  void fail_open(LiveSocketFailure failure) {
    if (m_open_done) return;
    m_open_done = true;
    if (m_timed_out) failure = {LiveSocketFailure::Kind::TimedOut, "no answer in time", {}};
    m_open_answer.channel->try_send(std::move(failure));
    m_open_answer = {};
    drop_socket();
  }

  void fail_open(const beast::error_code& ec) { fail_open({LiveSocketFailure::Kind::Failed, ec.message(), {}}); }

  void time_out() {
    if (m_open_done) return;
    m_timed_out = true;
    m_resolver.cancel();
    drop_socket();
  }

  void drop_socket() {
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }

  void resolve() {
    if (m_timed_out) return fail_open({LiveSocketFailure::Kind::TimedOut, {}, {}});
    m_resolver.async_resolve(bare_host(), std::to_string(m_address.port),
                             [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                               if (ec) return self->fail_open(ec);
                               asio::async_connect(self->lowest(), found,
                                                   [self](beast::error_code ec, const tcp::endpoint&) {
                                                     if (ec) return self->fail_open(ec);
                                                     self->secure();
                                                   });
                             });
  }

  // The host as a name or address, without the brackets of an IPv6 address.
  std::string bare_host() const {
    const std::string& host = m_address.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
  }

  void secure() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      upgrade();
    } else {
      std::string host = bare_host();
      beast::error_code parse;
      asio::ip::make_address(host, parse);
      // Names go in the TLS hello (SNI); addresses are not sent there.
      if (parse && !SSL_set_tlsext_host_name(m_ws.next_layer().native_handle(), host.c_str()))
        return fail_open({LiveSocketFailure::Kind::Failed, "the host name can't be used for TLS", {}});
      m_ws.next_layer().set_verify_mode(ssl::verify_peer);
      m_ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
      m_ws.next_layer().async_handshake(ssl::stream_base::client,
                                        [self = this->shared_from_this()](beast::error_code ec) {
                                          if (ec) return self->fail_open(ec);
                                          self->upgrade();
                                        });
    }
  }

  void upgrade() {
    std::optional<std::string> authorization = m_authorization;
    m_ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      request.set(http::field::user_agent, "Lumo");
      if (authorization) request.set(http::field::authorization, *authorization);
    }));
    m_ws.read_message_max(kMaxLiveFrame);
    m_ws.auto_fragment(false);
    m_ws.control_callback([weak = this->weak_from_this()](websocket::frame_type kind, beast::string_view) {
      auto self = weak.lock();
      if (!self) return;
      if (kind == websocket::frame_type::ping) self->m_frames->try_send(LiveFrame{LiveFrame::Kind::Ping, {}, 1000, {}});
      if (kind == websocket::frame_type::pong) self->m_frames->try_send(LiveFrame{LiveFrame::Kind::Pong, {}, 1000, {}});
    });
    bool default_port = m_address.port == (m_address.tls ? 443 : 80);
    std::string host = default_port ? m_address.host : fmt::format("{}:{}", m_address.host, m_address.port);
    m_ws.async_handshake(m_answer, host, m_address.target, [self = this->shared_from_this()](beast::error_code ec) {
      self->on_upgrade(ec);
    });
  }

  void on_upgrade(beast::error_code ec) {
    if (ec == websocket::error::upgrade_declined && !m_timed_out) {
      UpgradeRefusal refusal{static_cast<std::uint16_t>(m_answer.result_int()), response_header_pairs(m_answer),
                             m_answer.body()};
      return fail_open({LiveSocketFailure::Kind::Refused, fmt::format("the upgrade was answered {}", refusal.status),
                        std::move(refusal)});
    }
    if (ec) return fail_open(ec);
    if (m_open_done) return drop_socket();
    m_open_done = true;
    m_open = true;
    m_open_answer.channel->try_send(Opened{});
    m_open_answer = {};
    read_next();
  }

  void read_next() {
    m_ws.async_read(m_buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      LiveFrame frame;
      if (ec == websocket::error::closed) {
        frame.kind = LiveFrame::Kind::Close;
        const websocket::close_reason& reason = m_ws.reason();
        frame.code = reason.code == websocket::close_code::none ? 1000 : static_cast<std::uint16_t>(reason.code);
        frame.reason = std::string(reason.reason.data(), reason.reason.size());
      } else if (m_closing) {
        frame.kind = LiveFrame::Kind::Ended;
      } else {
        frame.kind = LiveFrame::Kind::Failed;
        frame.bytes = ec.message();
      }
      m_open = false;
      m_frames->try_send(std::move(frame));
      m_frames->close();
      drop_socket();
      return;
    }
    LiveFrame frame;
    frame.kind = m_ws.got_text() ? LiveFrame::Kind::Text : LiveFrame::Kind::Binary;
    frame.bytes = beast::buffers_to_string(m_buffer.data());
    m_buffer.consume(m_buffer.size());
    // The reader takes frames as they come; a relay that sends far faster than it reads ends the
    // connection rather than taking memory without bound.
    if (m_frames->queued_bytes.fetch_add(frame.bytes.size()) + frame.bytes.size() > kMaxQueuedLiveBytes) {
      m_open = false;
      m_frames->try_send(LiveFrame{LiveFrame::Kind::Failed, "the voice's frames came faster than they were read",
                                   1000, {}});
      m_frames->close();
      drop_socket();
      return;
    }
    m_frames->try_send(std::move(frame));
    read_next();
  }

  void close_now() {
    if (m_closing) return;
    m_closing = true;
    m_resolver.cancel();
    if (!m_open) return drop_socket();
    m_ws.async_close(websocket::close_code::normal,
                     [self = this->shared_from_this()](beast::error_code) { self->drop_socket(); });
    std::weak_ptr<Session> weak = this->weak_from_this();
    m_runtime.post_after(kCloseWait, [weak] {
      if (auto self = weak.lock()) asio::post(self->m_strand, [self] { self->drop_socket(); });
    });
  }

  base::Runtime& m_runtime;
  backend::SocketAddress m_address;
  std::optional<std::string> m_authorization;
  std::shared_ptr<FrameQueue> m_frames;
  Strand m_strand;
  tcp::resolver m_resolver;
  websocket::stream<Stream> m_ws;
  websocket::response_type m_answer;
  beast::flat_buffer m_buffer;
  Answer<OpenAnswer> m_open_answer;
  bool m_open_done = false;
  bool m_timed_out = false;
  bool m_open = false;
  bool m_closing = false;
};

class BeastWriter final : public LiveSocketWriter {
 public:
  explicit BeastWriter(std::shared_ptr<SessionBase> session) : m_session(std::move(session)) {}
  Result<void> send_text(std::string frame) override {
    Answer<std::optional<std::string>> answer;
    auto channel = answer.channel;
    m_session->send(std::move(frame), std::move(answer));
    std::optional<std::optional<std::string>> outcome = channel->recv();
    if (!outcome) return Error("the voice connection has closed");
    if (*outcome) return Error(**outcome);
    return {};
  }

 private:
  std::shared_ptr<SessionBase> m_session;
};

class BeastSocket final : public LiveSocket {
 public:
  BeastSocket(std::shared_ptr<SessionBase> session, std::shared_ptr<FrameQueue> frames,
              base::Clock& clock)
      : m_session(session), m_writer(std::make_shared<BeastWriter>(session)), m_frames(std::move(frames)),
        m_clock(clock) {}
  ~BeastSocket() override { close(); }

  std::shared_ptr<LiveSocketWriter> writer() override { return m_writer; }

  std::optional<LiveFrame> next_frame(base::MonoTime deadline) override {
    if (std::optional<LiveFrame> frame = m_frames->recv_until(m_clock, deadline)) {
      m_frames->queued_bytes.fetch_sub(frame->bytes.size());
      return frame;
    }
    if (m_frames->closed()) return LiveFrame{LiveFrame::Kind::Ended, {}, 1000, {}};
    return std::nullopt;
  }

  void close() override {
    m_session->close();
    m_frames->close();
  }

 private:
  std::shared_ptr<SessionBase> m_session;
  std::shared_ptr<LiveSocketWriter> m_writer;
  std::shared_ptr<FrameQueue> m_frames;
  base::Clock& m_clock;
};

class BeastConnector final : public LiveSocketConnector {
 public:
  BeastConnector(base::Runtime& runtime, base::Clock& clock) : m_runtime(runtime), m_clock(clock) {}

  LiveSocketOpen connect(LiveSocketRequest request) override {
    std::optional<backend::SocketAddress> address = backend::socket_address(request.url);
    if (!address) return std::unexpected(LiveSocketFailure{LiveSocketFailure::Kind::Failed,
                                                           "the voice address is not a ws or wss URL", {}});
    auto frames = std::make_shared<FrameQueue>();
    Strand strand = asio::make_strand(m_runtime.io_context());
    Answer<OpenAnswer> answer;
    auto channel = answer.channel;
    std::shared_ptr<SessionBase> session;
    if (address->tls) {
      auto tls = std::make_shared<Session<ssl::stream<tcp::socket>>>(m_runtime, *address, request.authorization,
                                                                      frames, strand, tls_context());
      tls->start(request.limit, std::move(answer));
      session = tls;
    } else {
      auto plain = std::make_shared<Session<tcp::socket>>(m_runtime, *address, request.authorization, frames, strand);
      plain->start(request.limit, std::move(answer));
      session = plain;
    }
    std::optional<OpenAnswer> outcome = channel->recv();
    if (!outcome)
      return std::unexpected(LiveSocketFailure{LiveSocketFailure::Kind::Failed, "the application is closing", {}});
    if (auto* failure = std::get_if<LiveSocketFailure>(&*outcome)) return std::unexpected(std::move(*failure));
    return std::make_unique<BeastSocket>(std::move(session), std::move(frames), m_clock);
  }

 private:
  // Made at the first wss open, not with the connector: reading the system's authorities takes
  // tens of milliseconds, which the application's start would otherwise wait for.
  ssl::context& tls_context() {
    std::call_once(m_tls_made, [this] {
      m_tls.emplace(ssl::context::tls_client);
      beast::error_code ec;
      // Without the system's authorities no certificate verifies, and every wss open fails.
      m_tls->set_default_verify_paths(ec);
      m_tls->set_verify_mode(ssl::verify_peer);
      SSL_CTX_set_min_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
    });
    return *m_tls;
  }

  base::Runtime& m_runtime;
  base::Clock& m_clock;
  std::once_flag m_tls_made;
  std::optional<ssl::context> m_tls;
};

}  // namespace

std::unique_ptr<LiveSocketConnector> make_live_socket_connector(base::Runtime& runtime, base::Clock& clock) {
  return std::make_unique<BeastConnector>(runtime, clock);
}

}  // namespace lumo::voice::live
