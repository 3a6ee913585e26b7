// The shell's hot paths: a command's round trip over the bridge (the notch polls every 33 ms, so
// the tail must stay far below that), the asset lookup, and serving the largest embedded asset.
#include "BridgeClient.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "commands/DispatcherCommands.h"
#include "config/AssetTable.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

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
  std::optional<commands::CommandContext> context;
  std::optional<commands::CommandRegistry> registry;
  std::thread loop;

  RunningShell() {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    options.assets = &config::embedded_assets();
    shell = std::move(*shell::create_headless_shell(options));
    context.emplace(commands::CommandContext{*shell, runtime, log, base::Clock::system(), data});
    registry.emplace(*context);
    commands::add_dispatcher_commands(*registry);
    shell->set_invoke_handler(
        [this](shell::Invocation&& invocation) { return registry->invoke(std::move(invocation)); });
    loop = std::thread([this] { shell->run(); });
  }
  ~RunningShell() {
    shell->exit(0);
    loop.join();
  }
};

void BM_InvokeRoundTrip(benchmark::State& state) {
  RunningShell running;
  auto page = testing::BridgeSocket::open(running.shell->port(),
                                          "/bridge?token=" + running.shell->token() + "&label=main");
  if (!page->is_open()) return state.SkipWithError("no bridge connection");
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t id = 0;
  for (auto _ : state) {
    std::string frame = R"({"type":"invoke","id":)" + std::to_string(++id) +
                        R"(,"cmd":"js_log","args":{"line":"notch poll"}})";
    auto start = std::chrono::steady_clock::now();
    page->send(frame);
    auto reply = page->receive();
    auto end = std::chrono::steady_clock::now();
    if (!reply) return state.SkipWithError("no reply");
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(10000)->UseRealTime();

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

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), running.shell->port()});
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  http::request<http::empty_body> request{http::verb::get, std::string(largest->path), 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(running.shell->port()));
  request.set(http::field::cookie, "lumo_token=" + running.shell->token());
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

}  // namespace
