// The shell's hot paths: a command's round trip over the bridge (the notch polls every 33 ms, so
// the tail must stay far below that), for 50 pages at once against a bare WebSocket server's, for
// the notch's and the Setup tab's polls, which the bridge answers on the thread that read them, and
// for a call that runs on the event loop; the asset lookup, serving the largest embedded asset, how
// long `lumo --headless` takes to print its address against `lumo-helper --help`, and how long it
// takes with a recent project of 500, 5,000 and 50,000 chats against an empty data folder's start,
// and, over the same projects, its quit and its memory per chat after a hub's load, against an
// empty data folder's quit and the plainest process holding the same records.
#include "../tests/commands/StandInServices.h"
#include "BridgeClient.h"
#include "HubPageSizes.h"
#include "Peers.h"
#include "PlainWatches.h"
#include "TempDir.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "commands/DispatcherCommands.h"
#include "commands/WorkspaceLifecycleCommands.h"
#include "config/AssetTable.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "shell/Shell.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <brotli/decode.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace {

using namespace lumo;

class QuietLogger final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

// A headless shell with the real dispatcher and front end, its loop on a thread of its own.
struct RunningShell {
  QuietLogger log;
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<shell::Shell> shell;
  platform::DataFolder data{std::nullopt, base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  testing::StandInServices stand_ins{data, git, runtime, base::Clock::system(), log};
  std::optional<commands::CommandContext> context;
  std::optional<commands::CommandRegistry> registry;
  std::thread loop;

  RunningShell() {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    options.assets = &config::embedded_assets();
    shell = std::move(*shell::create_headless_shell(options));
    context.emplace(stand_ins.context(*shell));
    registry.emplace(*context);
    commands::add_dispatcher_commands(*registry);
    // "setup_status", which the chat's Setup tab polls.
    commands::add_workspace_lifecycle_commands(*registry);
    shell->set_command_handler(*registry);
    loop = std::thread([this] { shell->run(); });
  }
  ~RunningShell() {
    shell->exit(0);
    loop.join();
    // The bridge may call the registry until the shell is gone.
    shell.reset();
  }
};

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
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return micros;
}

double percentile(std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

std::unique_ptr<testing::BridgeSocket> open_page(RunningShell& running) {
  return testing::BridgeSocket::open(running.shell->port(), "/bridge?token=" + running.shell->token() + "&label=main");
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
    m_ws.async_write(boost::asio::buffer(m_frame), [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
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
      self->m_reply = R"({"type":"reply","id":)" + std::to_string(++self->m_replies) + R"(,"ok":true,"value":null})";
      self->m_ws.text(true);
      self->m_ws.async_write(boost::asio::buffer(self->m_reply), [self](boost::beast::error_code ec, std::size_t) {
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
  QuietLogger log;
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
  poll_alone_and_together(state, "BM_BareWebSocketRoundTrip50Pages", server.port(), "/bridge", kNotchPoll, false);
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

void BM_AssetLookup(benchmark::State& state) {
  const config::AssetTable& table = config::embedded_assets();
  std::vector<std::string> paths;
  for (const config::AssetEntry& entry : table.slots)
    if (!entry.path.empty()) paths.emplace_back(entry.path);
  paths.push_back("/");
  paths.push_back("/no/such/view");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(config::resolve_asset(table, paths[i]));
    if (++i == paths.size()) i = 0;
  }
}
BENCHMARK(BM_AssetLookup);

// Its peer: the same paths looked up in a plain hash map of the same entries.
void BM_PlainAssetMapLookup(benchmark::State& state) {
  const config::AssetTable& table = config::embedded_assets();
  std::unordered_map<std::string_view, const config::AssetEntry*> map;
  std::vector<std::string> paths;
  for (const config::AssetEntry& entry : table.slots) {
    if (entry.path.empty()) continue;
    map.emplace(entry.path, &entry);
    paths.emplace_back(entry.path);
  }
  paths.push_back("/");
  paths.push_back("/no/such/view");
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = map.find(paths[i]);
    benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
    if (++i == paths.size()) i = 0;
  }
}
BENCHMARK(BM_PlainAssetMapLookup);
LUMO_COMPARE("BM_AssetLookup", "BM_PlainAssetMapLookup");

// The largest embedded asset over one kept-alive connection, decompressed per request as served
// to a page that does not take brotli (argument 0) or passed through compressed (argument 1).
void BM_ServeLargestAsset(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  RunningShell running;
  const config::AssetTable& table = config::embedded_assets();
  const config::AssetEntry* largest = nullptr;
  for (const config::AssetEntry& entry : table.slots)
    if (!entry.path.empty() && (!largest || entry.size > largest->size)) largest = &entry;
  if (!largest) return state.SkipWithError("no assets");

  // The page prefix, from where the page address sends a browser on.
  auto sent_on = testing::http_request(running.shell->port(), "/?token=" + running.shell->token());
  std::string location = sent_on.header("location");
  if (sent_on.status != 303 || location.find("/?") == std::string::npos) return state.SkipWithError("no page prefix");
  std::string prefix = location.substr(0, location.find("/?"));

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), running.shell->port()});
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  http::request<http::empty_body> request{http::verb::get, prefix + std::string(largest->path), 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(running.shell->port()));
  if (state.range(0) == 1) request.set(http::field::accept_encoding, "br");
  request.keep_alive(true);
  beast::flat_buffer buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result() != http::status::ok) return state.SkipWithError("asset not served");
    bytes += response.body().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(largest->path) + " " + std::to_string(largest->size) + " bytes");
}
BENCHMARK(BM_ServeLargestAsset)->Arg(0)->Arg(1)->UseRealTime();

// Its peer: a bare Beast server on a thread of its own that answers every request on one
// kept-alive connection with the same asset, decompressed per request with brotli's one-call
// decoder (argument 0) or as its stored bytes (argument 1); the client is the same.
void BM_BareServeLargestAsset(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  const config::AssetEntry* largest = nullptr;
  for (const config::AssetEntry& entry : config::embedded_assets().slots)
    if (!entry.path.empty() && (!largest || entry.size > largest->size)) largest = &entry;
  if (!largest) return state.SkipWithError("no assets");
  const bool compressed = state.range(0) == 1;

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::thread server([&] {
    beast::error_code ec;
    boost::asio::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) return;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    while (true) {
      http::request<http::empty_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      http::response<http::string_body> response{http::status::ok, 11};
      if (compressed) {
        response.body().assign(reinterpret_cast<const char*>(largest->data), largest->compressed_size);
        response.set(http::field::content_encoding, "br");
      } else {
        std::string& body = response.body();
        body.resize(largest->size);
        std::size_t size = body.size();
        if (BrotliDecoderDecompress(largest->compressed_size, largest->data, &size,
                                    reinterpret_cast<std::uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS)
          return;
      }
      response.keep_alive(true);
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec) return;
    }
  });

  {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    http::request<http::empty_body> request{http::verb::get, std::string(largest->path), 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (compressed) request.set(http::field::accept_encoding, "br");
    request.keep_alive(true);
    beast::flat_buffer buffer;
    std::size_t bytes = 0;
    for (auto _ : state) {
      http::write(socket, request);
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      if (response.result() != http::status::ok) {
        state.SkipWithError("asset not served");
        break;
      }
      bytes += response.body().size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
  }
  // The client's socket is closed: the server's next read fails and its thread ends.
  server.join();
}
BENCHMARK(BM_BareServeLargestAsset)->Arg(0)->Arg(1)->UseRealTime();
LUMO_COMPARE("BM_ServeLargestAsset/0", "BM_BareServeLargestAsset/0");
LUMO_COMPARE("BM_ServeLargestAsset/1", "BM_BareServeLargestAsset/1");

// A child started with its standard output on a pipe (standard error to /dev/null).
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Reads the child's output up to its first line end (or its end); false when nothing came.
bool first_line(const Child& child) {
  char c;
  bool any = false;
  while (::read(child.out, &c, 1) == 1) {
    any = true;
    if (c == '\n') return true;
  }
  return any;
}

int finish(Child& child, bool terminate) {
  if (terminate) ::kill(child.pid, SIGTERM);
  char buffer[4096];
  while (::read(child.out, buffer, sizeof buffer) > 0) {
  }
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return status;
}

// `lumo --headless` from its start to its printed address, against `lumo-helper --help` from its
// start to its end, taken in turns in the same run. Aim: the headless start within 2x of the
// helper's (neither loads GTK or WebKit). Beside them, `lumo --version`: the same program with
// nothing to do, whose libraries and statics alone take about three times the helper's whole run.
void BM_HeadlessStartAgainstHelperHelp(benchmark::State& state) {
  testing::TempDir home;
  std::vector<std::string> env = {"HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  std::vector<double> headless_ms, helper_ms, version_ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
    bool announced = lumo.pid > 0 && first_line(lumo);
    auto announced_at = std::chrono::steady_clock::now();
    state.PauseTiming();
    finish(lumo, true);
    state.ResumeTiming();
    if (!announced) return state.SkipWithError("lumo --headless printed no address");

    auto helper_start = std::chrono::steady_clock::now();
    Child helper = spawn({LUMO_HELPER_PROGRAM, "--help"}, env);
    if (helper.pid <= 0) return state.SkipWithError("lumo-helper did not start");
    finish(helper, false);
    auto helper_end = std::chrono::steady_clock::now();

    auto version_start = std::chrono::steady_clock::now();
    Child version = spawn({LUMO_PROGRAM, "--version"}, env);
    if (version.pid <= 0) return state.SkipWithError("lumo --version did not start");
    finish(version, false);
    version_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - version_start).count());

    headless_ms.push_back(std::chrono::duration<double, std::milli>(announced_at - start).count());
    helper_ms.push_back(std::chrono::duration<double, std::milli>(helper_end - helper_start).count());
  }
  double headless = bench::median(headless_ms), helper = bench::median(helper_ms);
  state.counters["headless_ms"] = headless;
  state.counters["helper_help_ms"] = helper;
  state.counters["ratio"] = headless / helper;
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "the helper's --help", helper, "ms");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start", headless, "ms", std::nullopt,
                       bench::FigurePeer{"BM_HeadlessStartAgainstHelperHelp", "the helper's --help"});
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start over the helper's --help", headless / helper,
                       "x", bench::at_most(2.0));
  // The program's own start with nothing to do: its libraries loaded and its statics made, which the
  // headless start can't go below.
  const double version = bench::median(version_ms);
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "lumo --version", version, "ms");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "lumo --version over the helper's --help",
                       version / helper, "x");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start over lumo --version",
                       headless / version, "x");
}
BENCHMARK(BM_HeadlessStartAgainstHelperHelp)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// A home whose one recent project holds `count` chats, one of them cut off by a quit (its record
// still says "running"); none at all for 0: an empty home. Made once per count, removed at exit.
const testing::TempDir& home_with_chats(int count) {
  static std::map<int, std::unique_ptr<testing::TempDir>> homes;
  auto& slot = homes[count];
  if (slot) return *slot;
  slot = std::make_unique<testing::TempDir>();
  if (count == 0) return *slot;
  QuietLogger log;
  platform::DataFolder data(slot->path(), base::Clock::system(), log);
  const std::filesystem::path project = slot->path() / "project";
  std::filesystem::create_directories(project);
  for (int i = 0; i < count; ++i) {
    records::Session chat;
    chat.id = fmt::format("2f0c6a3e-9b1d-4c52-8f6e-{:012}", i);
    chat.folder = project.string();
    chat.harness = i % 2 ? "claude" : "codex";
    chat.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
    chat.model = "sonnet";
    chat.harness_session_id = fmt::format("a1b2c3d4-{}", i);
    chat.status = i == count / 2 ? "running" : "idle";
    chat.created = 1700000000000 + static_cast<std::uint64_t>(i);
    chat.updated = chat.created + 500000;
    chat.last_sent = chat.updated;
    store::save_session(data, chat.folder, chat);
  }
  nlohmann::ordered_json recent = nlohmann::ordered_json::array();
  recent.push_back({{"folder", project.string()}, {"name", "project"}, {"last_used", 1}});
  // Without the setting the start lists no chats: the benchmark then measures the empty start.
  (void)data.write_config_value("recent_projects", recent);
  return *slot;
}

// `lumo --headless` from its start to its printed address, over the home of `range(0)` chats.
void BM_HeadlessStart(benchmark::State& state) {
  const testing::TempDir& home = home_with_chats(static_cast<int>(state.range(0)));
  std::vector<std::string> env = {"HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
    bool announced = lumo.pid > 0 && first_line(lumo);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    finish(lumo, true);
    if (!announced) return state.SkipWithError("lumo --headless printed no address");
  }
}
BENCHMARK(BM_HeadlessStart)->Arg(0)->Arg(500)->Arg(5000)->Arg(50000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The printed address's port and token, read from the child's first line; none when it printed
// no address.
struct Address {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Address> read_address(const Child& child) {
  std::string line;
  char c;
  while (::read(child.out, &c, 1) == 1 && c != '\n') line += c;
  const auto host = line.find("127.0.0.1:");
  const auto token = line.find("token=");
  if (host == std::string::npos || token == std::string::npos) return std::nullopt;
  Address address;
  address.port = static_cast<std::uint16_t>(std::strtoul(line.c_str() + host + 10, nullptr, 10));
  address.token = line.substr(token + 6);
  if (address.port == 0 || address.token.empty()) return std::nullopt;
  return address;
}

// The process's user and system time so far, in clock ticks; -1 when it can't be read.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state (3) ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// Waits until the process has used no more than 2 ticks of CPU for a second (at most 3 minutes);
// the CPU seconds it had used by then.
double settle(pid_t pid) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  std::deque<long> last;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < limit) {
    last.push_back(cpu_ticks(pid));
    if (last.size() > 10) last.pop_front();
    if (last.size() == 10 && last.back() - last.front() <= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return static_cast<double>(last.empty() ? 0 : last.back()) / static_cast<double>(hz);
}

using bench::kHubFirstPage;
using bench::kHubRestPage;

// What a new hub page asks for, over its bridge, in its order (ui/src/lib/hub/ProjectTrees and
// HubState), the rest of a list that came as a first page included: false when a call failed or
// got no answer. `first_list_bytes`: the size of the chat list's first answer.
bool hub_load(testing::BridgeSocket& page, const std::string& folder, std::size_t* first_list_bytes = nullptr) {
  std::uint64_t id = 0;
  nlohmann::json value;
  std::size_t bytes = 0;
  auto call = [&](const std::string& command, const nlohmann::json& args) -> bool {
    page.send(nlohmann::json{{"type", "invoke"}, {"id", ++id}, {"cmd", command}, {"args", args}}.dump());
    while (auto text = page.receive()) {
      if (text->find("\"type\":\"reply\"") == std::string::npos) continue;
      auto frame = nlohmann::json::parse(*text, nullptr, false);
      if (!frame.is_object() || frame["id"] != id) continue;
      bytes = text->size();
      value = std::move(frame["value"]);
      return frame["ok"] == true;
    }
    return false;
  };
  for (const char* command : {"lumo_active", "session_active", "projects_recent"})
    if (!call(command, nlohmann::json::object())) return false;
  if (!call("attention_list", {{"folders", {folder}}}) || !call("workspaces_list", {{"folder", folder}})) return false;
  if (!call("sessions_changes", {{"folder", folder}, {"gen", 0}, {"since", 0}, {"limit", kHubFirstPage}})) return false;
  if (first_list_bytes) *first_list_bytes = bytes;
  nlohmann::json list = std::move(value);
  if (!call("project_vcs", {{"folder", folder}})) return false;
  while (list.is_object() && list.contains("more") && list["more"].is_string()) {
    if (!call("sessions_changes", {{"folder", folder},
                                   {"gen", list["gen"]},
                                   {"since", list["version"]},
                                   {"after", list["more"]},
                                   {"limit", kHubRestPage}}))
      return false;
    list = std::move(value);
  }
  return true;
}

// One run of `lumo --headless` over a home: started, a hub loaded, settled, then quit by SIGTERM.
struct HubRun {
  double quit_ms = 0;
  double cpu_s = 0;
  long rss_kib = 0;
  std::size_t chat_list_bytes = 0;
};

std::optional<HubRun> run_hub_and_quit(const testing::TempDir& home, std::string& failed) {
  std::vector<std::string> env = {"HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
  if (lumo.pid <= 0) {
    failed = "lumo --headless did not start";
    return std::nullopt;
  }
  auto address = read_address(lumo);
  HubRun run;
  bool loaded = false;
  if (address) {
    auto page = testing::BridgeSocket::open(address->port, "/bridge?token=" + address->token + "&label=hub");
    if (page && page->is_open()) {
      page->set_timeout(std::chrono::seconds(300));
      loaded = hub_load(*page, (home.path() / "project").string(), &run.chat_list_bytes);
      if (loaded) {
        run.cpu_s = settle(lumo.pid);
        run.rss_kib = resident_kib(lumo.pid);
      }
    }
  }
  const auto quit = std::chrono::steady_clock::now();
  finish(lumo, true);
  run.quit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quit).count();
  if (!address) failed = "lumo --headless printed no address";
  if (address && !loaded) failed = "the hub's load failed";
  if (!address || !loaded) return std::nullopt;
  return run;
}

// The plain holder's memory per chat over the project's chats folder; none when it failed.
std::optional<double> plain_bytes_per_chat(const testing::TempDir& home, int count) {
  const auto chats = *store::sessions_dir(
      platform::DataFolder(home.path(), base::Clock::system(), base::Logger::standard()),
      (home.path() / "project").string());
  Child holder = spawn({LUMO_PLAIN_CHAT_HOLDER, chats.string()}, {});
  if (holder.pid <= 0) return std::nullopt;
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(holder.out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  finish(holder, false);
  long held = 0, before = 0, after = 0;
  if (std::sscanf(text.c_str(), "%ld %ld %ld", &held, &before, &after) != 3 || held != count) return std::nullopt;
  return static_cast<double>(after - before) * 1024.0 / count;
}

// `lumo --headless` over a recent project of `range(0)` chats: a hub's load (the commands a new hub
// page sends), then, once its CPU use has settled, its memory and its quit (SIGTERM to exit). The
// time reported is the quit; aim: within 2x of an empty data folder's, measured alike in the same
// run (the /0 rows). Its memory per chat (its resident memory over the empty folder's, both after
// the same load, taken in turns) beside the plain holder of the same records parsed; aim: within
// 1.5x. The bytes of the new page's chat list beside the whole list's, and the CPU used until the
// start and the load settled.
void BM_HeadlessQuitAfterHubLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const testing::TempDir& home = home_with_chats(count);
  const testing::TempDir& empty = home_with_chats(0);
  std::vector<double> per_chat, plain_per_chat, cpu, watch_release_ms, quit_ms;
  std::size_t chat_list_bytes = 0, watches = 0;
  std::string failed;
  for (auto _ : state) {
    auto run = run_hub_and_quit(home, failed);
    if (!run) return state.SkipWithError(failed.c_str());
    state.SetIterationTime(run->quit_ms / 1e3);
    cpu.push_back(run->cpu_s);
    chat_list_bytes = run->chat_list_bytes;
    if (count == 0) continue;
    auto baseline = run_hub_and_quit(empty, failed);
    if (!baseline) return state.SkipWithError(failed.c_str());
    per_chat.push_back(static_cast<double>(run->rss_kib - baseline->rss_kib) * 1024.0 / count);
    auto plain = plain_bytes_per_chat(home, count);
    if (!plain) return state.SkipWithError("the plain holder did not read every record");
    plain_per_chat.push_back(*plain);
    const auto projects = platform::DataFolder(home.path(), base::Clock::system(), base::Logger::standard())
                              .subfolder("projects");
    auto released = projects ? bench::plain_watch_release(*projects) : std::nullopt;
    if (!released) return state.SkipWithError("the plain watches of the store could not be placed");
    watch_release_ms.push_back(released->close_ms);
    quit_ms.push_back(run->quit_ms);
    watches = released->watches;
  }
  const std::string name = fmt::format("BM_HeadlessQuitAfterHubLoad/{}", count);
  state.counters["cpu_until_settled_s"] = bench::median(cpu);
  state.counters["chat_list_bytes"] = static_cast<double>(chat_list_bytes);
  bench::report_figure(name, "CPU until the start and the load settled", bench::median(cpu), "s");
  if (count == 0) return;
  const double ours = bench::median(per_chat), plain = bench::median(plain_per_chat);
  state.counters["B_per_chat"] = ours;
  state.counters["plain_B_per_chat"] = plain;
  bench::report_figure(name, "memory per chat", ours, "B");
  bench::report_figure(name, "the plain holder's memory per chat", plain, "B");
  bench::report_figure(name, "memory per chat over the plain holder's", ours / plain, "x", bench::at_most(1.5));
  bench::report_figure(name, "a new page's chat list", static_cast<double>(chat_list_bytes) / 1024, "KiB");
  // The system's release of the store's watches bounds the quit from below: it is done before the
  // process can end.
  const double release = bench::median(watch_release_ms);
  bench::report_figure(name, fmt::format("the plain release of the store's {} watches", watches), release,
                       "ms");
  bench::report_figure(name, "the quit over the plain release of the store's watches",
                       bench::median(quit_ms) / release, "x");
}
BENCHMARK(BM_HeadlessQuitAfterHubLoad)->Arg(0)->Arg(500)->Arg(5000)->Arg(50000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/500", "BM_HeadlessQuitAfterHubLoad/0", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/5000", "BM_HeadlessQuitAfterHubLoad/0", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/50000", "BM_HeadlessQuitAfterHubLoad/0", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessStart/500", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_HeadlessStart/5000", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_HeadlessStart/50000", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
