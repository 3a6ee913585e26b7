// The bridge's round trips: a command's round trip (the notch polls every 33 ms, so the tail must
// stay far below that), for one page and for 50 pages at once, against a bare WebSocket server's,
// for the notch's and the Setup tab's polls, which the bridge answers on the thread that read
// them, and for a call that runs on the event loop.
#include "BenchRepo.h"
#include "BridgeClient.h"
#include "Peers.h"
#include "RunningShell.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Runtime.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumo;
using bench::RunningShell;

// Round trips of the notch's poll (js_log) on one page's connection; the time of each, in us.
std::vector<double> round_trips(testing::BridgeSocket& page, int count, std::uint64_t& id) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string frame = R"({"type":"invoke","id":)" + std::to_string(++id) +
                        R"(,"cmd":"js_log","args":{"line":"notch poll"}})";
    auto start = std::chrono::steady_clock::now();
    page.send(frame);
    if (!page.receive()) return {};
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return micros;
}

double percentile(std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

std::unique_ptr<testing::BridgeSocket> open_page(RunningShell& running) {
  return testing::BridgeSocket::open(running.shell->port(),
                                     "/bridge?token=" + running.shell->token() + "&label=main");
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  RunningShell running;
  auto page = open_page(running);
  if (!page->is_open()) return state.SkipWithError("no bridge connection");
  std::vector<double> micros;
  std::uint64_t id = 0;
  for (auto _ : state) {
    auto one = round_trips(*page, 1, id);
    if (one.empty()) return state.SkipWithError("no reply");
    micros.push_back(one.front());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(10000)->UseRealTime();

// A page polling over its own connection, driven asynchronously so one client thread drives
// every page: the figures are then the server's, not the client threads' scheduling.
class PollingPage : public std::enable_shared_from_this<PollingPage> {
 public:
  // `call` is the invoke frame's part after its id: `,"cmd":...,"args":{...}}`.
  PollingPage(boost::asio::io_context& io, int calls, std::string call)
      : m_ws(io), m_call(std::move(call)), m_left(calls) {}

  bool open(std::uint16_t port, const std::string& target) {
    namespace beast = boost::beast;
    beast::error_code ec;
    m_ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    m_ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ec);
    m_ws.set_option(beast::websocket::stream_base::decorator([port](beast::websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    m_ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return !ec;
  }

  void start() { send(); }
  const std::vector<double>& micros() const { return m_micros; }

 private:
  void send() {
    if (m_left-- == 0) return;
    m_frame = R"({"type":"invoke","id":)" + std::to_string(++m_id) + m_call;
    m_sent = std::chrono::steady_clock::now();
    m_ws.text(true);
    m_ws.async_write(boost::asio::buffer(m_frame),
                     [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                       if (!ec) self->receive();
                     });
  }

  void receive() {
    m_ws.async_read(m_buffer, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
      if (ec) return;
      self->m_micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - self->m_sent).count());
      self->m_buffer.consume(self->m_buffer.size());
      self->send();
    });
  }

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
  boost::beast::flat_buffer m_buffer;
  std::string m_call;
  std::string m_frame;
  std::chrono::steady_clock::time_point m_sent;
  std::vector<double> m_micros;
  std::uint64_t m_id = 0;
  int m_left;
};

// The notch's poll, which the bridge answers on the thread that read it.
const std::string kNotchPoll = R"(,"cmd":"js_log","args":{"line":"notch poll"}})";
// The Setup tab's poll, a synchronous command that only reads the set-up table: the bridge
// answers it on the thread that read it too.
const std::string kSetupPoll = R"(,"cmd":"setup_status","args":{"folder":"/p","sid":"c1"}})";
// The app's version, a shell operation: it runs on the event loop, as the commands that use
// what the loop owns do.
const std::string kLoopCall = R"(,"cmd":"plugin:app|version","args":{}})";

// Round trips of `pages` pages polling at once on the WebSocket at `port` and `target`, each as
// fast as its replies come; the time of each, in us (empty when a page could not connect or lost
// a reply).
std::vector<double> poll_together(std::uint16_t port, const std::string& target, int pages, int calls_each,
                                  const std::string& call) {
  boost::asio::io_context io;
  std::vector<std::shared_ptr<PollingPage>> all;
  for (int i = 0; i < pages; ++i) {
    all.push_back(std::make_shared<PollingPage>(io, calls_each, call));
    if (!all.back()->open(port, target)) return {};
  }
  for (auto& page : all)
    page->start();
  io.run();
  std::vector<double> micros;
  for (auto& page : all) {
    if (page->micros().size() != static_cast<std::size_t>(calls_each)) return {};
    micros.insert(micros.end(), page->micros().begin(), page->micros().end());
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

// One page alone, then 50 pages polling at once, in the same run. The benchmark's time is the 50
// pages' p99, so the summary's median, min and max over the repetitions are of that tail.
constexpr double kAimP99Micros = 3300;

// The 50 pages' p99, of each benchmark: its figure, against the bare server's.
constexpr const char* kPagesP99 = "p99 of 50 pages polling at once";

// `benchmark` names the benchmark for its figure; the bridge's (`aimed`) stand beside the bare
// server's.
void poll_alone_and_together(benchmark::State& state, const char* benchmark, std::uint16_t port,
                             const std::string& target, const std::string& call, bool aimed) {
  std::vector<double> alone, together;
  for (auto _ : state) {
    alone = poll_together(port, target, 1, 2000, call);
    together = poll_together(port, target, 50, 400, call);
    if (alone.empty() || together.empty()) return state.SkipWithError("a page got no reply");
    state.SetIterationTime(percentile(together, 0.99) / 1e6);
  }
  double p50_alone = percentile(alone, 0.50), p99_together = percentile(together, 0.99);
  state.counters["alone_p50_us"] = p50_alone;
  state.counters["pages50_p50_us"] = percentile(together, 0.50);
  state.counters["pages50_p99_us"] = p99_together;
  state.counters["p99_over_alone_p50"] = p99_together / p50_alone;
  state.counters["aim_p99_us_max"] = kAimP99Micros;
  if (!aimed) {
    bench::report_figure(benchmark, kPagesP99, p99_together, "us");
  } else {
    bench::report_figure(benchmark, kPagesP99, p99_together, "us", bench::at_most(kAimP99Micros),
                         bench::FigurePeer{"BM_BareWebSocketRoundTrip50Pages", kPagesP99});
  }
}

// The notch's poll from 50 pages at once against one page alone. Aim: the 50 pages' p99 under
// 3.3 ms, a tenth of the notch's 33 ms poll.
void BM_InvokeRoundTrip50Pages(benchmark::State& state) {
  RunningShell running;
  poll_alone_and_together(state, "BM_InvokeRoundTrip50Pages", running.shell->port(),
                          "/bridge?token=" + running.shell->token() + "&label=main", kNotchPoll, true);
}
BENCHMARK(BM_InvokeRoundTrip50Pages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same for the Setup tab's poll, which the chat's Setup tab sends. Same aim.
void BM_SetupPollRoundTrip50Pages(benchmark::State& state) {
  RunningShell running;
  poll_alone_and_together(state, "BM_SetupPollRoundTrip50Pages", running.shell->port(),
                          "/bridge?token=" + running.shell->token() + "&label=main", kSetupPoll, true);
}
BENCHMARK(BM_SetupPollRoundTrip50Pages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same for a call of the event loop, the path of the commands that use what the loop owns:
// every page's call goes to the one loop thread and its reply back to the page's connection.
// Same aim.
void BM_LoopCommandRoundTrip50Pages(benchmark::State& state) {
  RunningShell running;
  poll_alone_and_together(state, "BM_LoopCommandRoundTrip50Pages", running.shell->port(),
                          "/bridge?token=" + running.shell->token() + "&label=main", kLoopCall, true);
}
BENCHMARK(BM_LoopCommandRoundTrip50Pages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The peer: a bare Beast WebSocket server on a runtime of the same threads as the shell's, each
// connection on a strand as the bridge's are, that answers every text frame at once, on the
// thread that read it, with a reply of the bridge's form, without reading the frame. What it
// costs is the transport's; what the bridge takes beyond it is its own.
class BareWebSocketSession : public std::enable_shared_from_this<BareWebSocketSession> {
 public:
  explicit BareWebSocketSession(boost::asio::ip::tcp::socket socket) : m_ws(std::move(socket)) {}

  void start() {
    m_ws.async_accept([self = shared_from_this()](boost::beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    m_ws.async_read(m_buffer, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
      if (ec) return;
      self->m_buffer.consume(self->m_buffer.size());
      self->m_reply =
          R"({"type":"reply","id":)" + std::to_string(++self->m_replies) + R"(,"ok":true,"value":null})";
      self->m_ws.text(true);
      self->m_ws.async_write(boost::asio::buffer(self->m_reply),
                             [self](boost::beast::error_code ec, std::size_t) {
                               if (!ec) self->read();
                             });
    });
  }

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
  boost::beast::flat_buffer m_buffer;
  std::string m_reply;
  std::uint64_t m_replies = 0;
};

struct BareWebSocketServer {
  base::Logger& log = bench::quiet_log();
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  boost::asio::ip::tcp::acceptor acceptor{boost::asio::make_strand(runtime.io_context()),
                                          {boost::asio::ip::address_v4::loopback(), 0}};

  BareWebSocketServer() { accept(); }
  // The workers stop first, so nothing uses the acceptor or a session while they go.
  ~BareWebSocketServer() { runtime.shutdown(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  void accept() {
    acceptor.async_accept(boost::asio::make_strand(runtime.io_context()),
                          [this](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
                            if (ec) return;
                            socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
                            std::make_shared<BareWebSocketSession>(std::move(socket))->start();
                            accept();
                          });
  }
};

void BM_BareWebSocketRoundTrip50Pages(benchmark::State& state) {
  BareWebSocketServer server;
  poll_alone_and_together(state, "BM_BareWebSocketRoundTrip50Pages", server.port(), "/bridge", kNotchPoll,
                          false);
}
BENCHMARK(BM_BareWebSocketRoundTrip50Pages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
LUMO_COMPARE("BM_InvokeRoundTrip50Pages", "BM_BareWebSocketRoundTrip50Pages");
LUMO_COMPARE("BM_SetupPollRoundTrip50Pages", "BM_BareWebSocketRoundTrip50Pages");
LUMO_COMPARE("BM_LoopCommandRoundTrip50Pages", "BM_BareWebSocketRoundTrip50Pages");

// The peer of one page's round trip: the same page's calls, one at a time, to the bare server.
void BM_BareWebSocketRoundTrip(benchmark::State& state) {
  BareWebSocketServer server;
  auto page = testing::BridgeSocket::open(server.port(), "/bridge");
  if (!page->is_open()) return state.SkipWithError("no connection to the bare server");
  std::uint64_t id = 0;
  for (auto _ : state) {
    if (round_trips(*page, 1, id).empty()) return state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Iterations(10000)->UseRealTime();
LUMO_COMPARE("BM_InvokeRoundTrip", "BM_BareWebSocketRoundTrip");

}  // namespace
