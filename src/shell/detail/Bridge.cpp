// The loopback server's listener: accepting connections, starting, stopping.
#include "shell/detail/Bridge.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "shell/detail/BridgeServer.h"

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace lumo::shell::detail {

// The acceptor gets a strand of its own: the accept loop and accept_pause are touched only there
// and need no lock.
Bridge::Impl::Impl(base::Runtime& rt, base::Logger& logger, BridgeOptions opts, BridgeHost& h)
    : runtime(rt),
      options(std::move(opts)),
      host(h),
      log(logger),
      acceptor(asio::make_strand(rt.io_context())) {}

void Bridge::Impl::trace(std::string_view text) {
  if (options.trace) log.line(text);
}

namespace {

constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// The errors of accept that another try at once would only repeat.
bool out_of_resources(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

// Keeps one accept pending and arms itself again after each result. Every socket gets a fresh
// strand, so one connection's handlers run in order while connections run side by side.
void Bridge::Impl::accept() {
  acceptor.async_accept(asio::make_strand(runtime.io_context()),
                        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                          // Closing the acceptor in stop() ends the loop here.
                          if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
                          if (ec && out_of_resources(ec)) return self->pause_accepting(ec);
                          // Any other error costs just that one connection. Only a success resets
                          // the pause, so the next shortage starts at 50 ms and is logged again.
                          if (!ec) {
                            self->accept_pause = std::chrono::milliseconds(0);
                            self->take(std::move(socket));
                          }
                          self->accept();
                        });
}

void Bridge::Impl::take(tcp::socket socket) {
  beast::error_code ec;
  std::string client = socket.remote_endpoint(ec).address().to_string();
  // The peer may be gone already; the socket then closes as it goes out of scope.
  if (ec) return;
  // Frames are small and answered one by one: send each at once.
  socket.set_option(tcp::no_delay(true), ec);
  start_http_session(shared_from_this(), std::move(socket), std::move(client));
}

// Failures in a row wait 50, 100, 200, 400, 800, then 1000 ms each time; only the first is logged.
void Bridge::Impl::pause_accepting(const beast::error_code& ec) {
  bool first = accept_pause.count() == 0;
  accept_pause = first ? kFirstAcceptPause : std::min(accept_pause * 2, kLongestAcceptPause);
  if (first)
    log.line(fmt::format("[shell] cannot take a connection ({}); trying again in {} ms", ec.message(),
                         accept_pause.count()));
  // Nothing ties the timer's callback to the strand, so the retry is posted there. stop() may have
  // closed the acceptor during the pause.
  runtime.post_after(accept_pause, [self = shared_from_this()] {
    asio::post(self->acceptor.get_executor(), [self] {
      if (self->acceptor.is_open()) self->accept();
    });
  });
}

void Bridge::Impl::stop() {
  {
    // The exclusive side waits for host calls already running in with_host; later ones see
    // `stopped` and do nothing. A host call must not call stop() itself, as it would wait for its
    // own shared lock.
    std::unique_lock gate(host_gate);
    if (stopped) return;
    stopped = true;
  }
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
  });
  // Strong references are gathered under the mutex but closed without it, so a session can take
  // the mutex to remove itself.
  std::vector<std::shared_ptr<BridgeConnection>> open;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [id, weak] : sessions)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  for (auto& session : open)
    session->close();
  // Kept longer, these references would hold the sessions alive through the wait below.
  open.clear();
  // The sessions end on the runtime's threads; wait (boundedly) so none outlives the server.
  std::unique_lock lock(sessions_mutex);
  // A worker does not wait, since the sessions may need its thread to end.
  if (!runtime.on_worker_thread())
    sessions_gone.wait_for(lock, std::chrono::seconds(2), [&] { return sessions.empty(); });
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() {
  stop();
}

Result<std::unique_ptr<Bridge>> Bridge::start(base::Runtime& runtime, base::Logger& log,
                                              BridgeOptions options, BridgeHost& host) {
  auto impl = std::make_shared<Impl>(runtime, log, std::move(options), host);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Error::from_error_code(
        fmt::format("the bridge couldn't listen on 127.0.0.1:{}: {}", impl->options.port, ec.message()), ec);
  // With port 0 the system chose the port, so the real one is read back.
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
