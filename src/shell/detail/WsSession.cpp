// A page's WebSocket: frames in to the host, frames out in order, and the handle the host holds.
#include "base/Log.h"
#include "shell/detail/BridgeServer.h"
#include "shell/detail/Frames.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <deque>
#include <optional>

namespace lumo::shell::detail {

namespace websocket = beast::websocket;

namespace {

// The largest frame a page may send (kMaxFrame, Bridge.h) arrives in reads of this size at most;
// the part of a larger one kept to name its call in the error reply.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kOversizedHead = 4096;
// A page that stops reading is dropped once this many frames, or this many bytes, wait for it
// behind the frame being written: a page that reads takes its frames as fast as they are written,
// so only one that is stuck lets them pile up, and large events (a terminal's output, a page's
// own events) would otherwise hold up to ten thousand of them for it.
constexpr std::size_t kMaxQueuedFrames = 10000;
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

class WsSession;
using Strand = asio::strand<asio::io_context::executor_type>;

// A frame waiting to be written: the whole text, or a reply's start with its value kept apart (a
// large value goes out from where it is kept, in one gathered write, without a copy).
struct OutFrame {
  std::string text;
  std::shared_ptr<const std::string> value;

  std::size_t size() const { return text.size() + (value ? value->size() + kReplyFrameEnd.size() : 0); }
};

// The handle the host and the responders hold: a weak reference, so a reply for a page that has
// gone is dropped and nothing outlives the connection's socket.
class Handle final : public BridgeConnection {
 public:
  Handle(std::weak_ptr<WsSession> session, std::uint64_t id, std::string label)
      : m_session(std::move(session)), m_id(id), m_label(std::move(label)) {}
  std::uint64_t connection_id() const override { return m_id; }
  const std::string& label() const override { return m_label; }
  void send_text(std::string frame) override;
  void close() override;
  void send_reply(std::uint64_t id, bool ok, std::string_view body) override;
  void send_error(std::uint64_t id, std::string_view message, std::string_view kind) override;
  void send_value(std::uint64_t id, JsonText value) override;

 private:
  std::weak_ptr<WsSession> m_session;
  std::uint64_t m_id;
  std::string m_label;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket, std::uint64_t id, std::string label)
      : m_impl(std::move(impl)), m_ws(std::move(socket)), m_id(id), m_label(std::move(label)) {
    asio::any_io_executor executor = m_ws.get_executor();
    if (auto* strand = executor.target<Strand>()) m_strand = *strand;
  }

  void start(Request request) {
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Lumo"); }));
    // The frame limit is kept below, frame by frame, so an oversized frame can be answered.
    m_ws.read_message_max(0);
    // A reply goes out as one frame: split into the stream's 4 KiB frames, a list of some MB would
    // take hundreds of writes.
    m_ws.auto_fragment(false);
    m_ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  std::shared_ptr<Handle> make_handle() {
    m_handle = std::make_shared<Handle>(weak_from_this(), m_id, m_label);
    return m_handle;
  }

  // Queues `frame` to be written. On the connection's strand itself (a reply to a call answered
  // on the thread that read it) that happens at once, unless a frame sent before it still waits
  // in the strand; otherwise through a task there. Frames go out in the order they were sent.
  void send(OutFrame frame) {
    if (m_waiting == 0 && on_strand()) return queue(std::move(frame));
    ++m_waiting;
    asio::post(m_ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      --self->m_waiting;
      self->queue(std::move(frame));
    });
  }

  void close() {
    asio::post(m_ws.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    m_open = true;
    m_impl->trace(fmt::format("[shell] {} page connected", m_label));
    m_impl->with_host([&](BridgeHost& host) { host.on_open(m_handle); });
    read_next();
  }

  void read_next() {
    m_ws.async_read_some(m_buffer, kReadChunk,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    if (!m_oversized && m_buffer.size() > kMaxFrame) {
      // Past the limit: keep the frame's start (to name its call) and drop the rest as it comes.
      m_oversized = true;
      m_head = beast::buffers_to_string(m_buffer.data()).substr(0, kOversizedHead);
    }
    if (m_oversized) m_buffer.consume(m_buffer.size());
    if (!m_ws.is_message_done()) return read_next();
    if (m_oversized) {
      m_impl->with_host([&](BridgeHost& host) { host.on_oversized_frame(m_handle, std::move(m_head)); });
      m_oversized = false;
      m_head.clear();
    } else if (m_ws.got_text()) {
      std::string text = beast::buffers_to_string(m_buffer.data());
      m_impl->with_host([&](BridgeHost& host) { host.on_frame(m_handle, std::move(text)); });
    }
    m_buffer.consume(m_buffer.size());
    read_next();
  }

  bool on_strand() const { return m_strand && m_strand->running_in_this_thread(); }

  void queue(OutFrame frame) {
    if (m_closing) return;
    const std::size_t size = frame.size();
    if (m_queue.size() >= kMaxQueuedFrames ||
        (m_queue.size() > 1 && m_waiting_bytes + size > kMaxQueuedBytes)) {
      m_impl->log.line(fmt::format("[shell] {} page stopped reading; closing its connection", m_label));
      close_now();
      return;
    }
    m_queue.push_back(std::move(frame));
    if (m_queue.size() == 1) return write_next();
    m_waiting_bytes += size;
  }

  void write_next() {
    m_ws.text(true);
    const OutFrame& frame = m_queue.front();
    auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); };
    if (!frame.value) return m_ws.async_write(asio::buffer(frame.text), std::move(written));
    const std::array<asio::const_buffer, 3> parts{
        asio::buffer(frame.text), asio::buffer(*frame.value),
        asio::const_buffer(kReplyFrameEnd.data(), kReplyFrameEnd.size())};
    m_ws.async_write(parts, std::move(written));
  }

  void on_write(beast::error_code ec) {
    if (ec) {
      m_queue.clear();
      m_waiting_bytes = 0;
      return close_now();
    }
    m_queue.pop_front();
    if (m_queue.empty()) return;
    // The next frame leaves the waiting ones for the write.
    m_waiting_bytes -= m_queue.front().size();
    if (!m_closing) write_next();
  }

  void close_now() {
    if (m_closing) return;
    m_closing = true;
    beast::error_code ignored;
    m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    m_ws.next_layer().close(ignored);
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

  std::shared_ptr<Bridge::Impl> m_impl;
  // On a plain socket: the stream's own timeouts cover the connection, and Beast's timed stream
  // would only add weight to this file's build.
  websocket::stream<tcp::socket> m_ws;
  std::uint64_t m_id;
  std::string m_label;
  std::shared_ptr<Handle> m_handle;
  beast::flat_buffer m_buffer;
  bool m_oversized = false;  // the frame being read is over kMaxFrame
  std::string m_head;        // its start
  // The connection's strand (the acceptor gives each connection one), to tell when send() runs
  // there.
  std::optional<Strand> m_strand;
  std::deque<OutFrame> m_queue;
  std::size_t m_waiting_bytes = 0;        // of the frames in m_queue behind its front, the one being written
  std::atomic<std::size_t> m_waiting{0};  // frames sent through a task that has not queued them yet
  bool m_open = false;
  bool m_closing = false;
  bool m_finished = false;
};

void Handle::send_text(std::string frame) {
  if (auto session = m_session.lock()) session->send(OutFrame{std::move(frame), nullptr});
}

void Handle::close() {
  if (auto session = m_session.lock()) session->close();
}

void Handle::send_reply(std::uint64_t id, bool ok, std::string_view body) {
  if (auto session = m_session.lock()) session->send(OutFrame{reply_frame(id, ok, body), nullptr});
}

void Handle::send_error(std::uint64_t id, std::string_view message, std::string_view kind) {
  if (auto session = m_session.lock()) session->send(OutFrame{reply_frame(id, false, message, kind), nullptr});
}

void Handle::send_value(std::uint64_t id, JsonText value) {
  auto session = m_session.lock();
  if (!session) return;
  auto kept = value.kept ? std::move(value.kept) : std::make_shared<const std::string>(std::move(value.text));
  session->send(OutFrame{reply_value_start(id), std::move(kept)});
}

}  // namespace

void start_ws_session(std::shared_ptr<Bridge::Impl> impl, tcp::socket socket, std::string label,
                      Request request) {
  std::uint64_t id = impl->next_connection++;
  auto session = std::make_shared<WsSession>(impl, std::move(socket), id, std::move(label));
  {
    std::lock_guard lock(impl->sessions_mutex);
    if (impl->stopped) return;
    impl->sessions[id] = session->make_handle();
  }
  session->start(std::move(request));
}

}  // namespace lumo::shell::detail
