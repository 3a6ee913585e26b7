// The shell's embedded assets: a path's lookup in the asset table against a plain hash map's, and
// serving the largest asset over one kept-alive connection against a bare Beast server's.
#include "BridgeClient.h"
#include "Peers.h"
#include "RunningShell.h"
#include "config/AssetTable.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <brotli/decode.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace lumo;
using bench::RunningShell;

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
  if (sent_on.status != 303 || location.find("/?") == std::string::npos)
    return state.SkipWithError("no page prefix");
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
                                    reinterpret_cast<std::uint8_t*>(body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS)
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

}  // namespace
