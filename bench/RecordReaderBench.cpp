// The record reader against nlohmann's own DOM parse of the same bytes: a list of 5,000 records
// of the usual kinds (texts, integers, booleans, optional values, lists, nested records, unknown
// members).
#include "records/RecordReader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace lumo::records {

struct BenchContext {
  std::uint64_t used = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
};

struct BenchChat {
  std::string id;
  std::string folder;
  std::optional<std::string> workspace_id;
  std::string harness;
  std::optional<std::string> model;
  std::string title;
  std::string status;
  bool hidden = false;
  bool pinned = false;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  double cost_usd = 0;
  std::vector<std::string> prior_agent_ids;
  std::optional<BenchContext> context;
};

template <>
struct RecordKeys<BenchContext> {
  static constexpr auto fields =
      std::make_tuple(required("used", &BenchContext::used), required("size", &BenchContext::size),
                      key("at", &BenchContext::at));
};

template <>
struct RecordKeys<BenchChat> {
  static constexpr auto fields = std::make_tuple(
      required("id", &BenchChat::id), required("folder", &BenchChat::folder),
      key("workspace_id", &BenchChat::workspace_id), key("harness", &BenchChat::harness),
      key("model", &BenchChat::model), key("title", &BenchChat::title), key("status", &BenchChat::status),
      key("hidden", &BenchChat::hidden), key("pinned", &BenchChat::pinned),
      key("created", &BenchChat::created), key("updated", &BenchChat::updated),
      key("cost_usd", &BenchChat::cost_usd), key("prior_agent_ids", &BenchChat::prior_agent_ids),
      key("context", &BenchChat::context));
};

static std::string make_file(int records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < records; ++i) {
    list.push_back({{"id", "2f0c6a3e-9b1d-4c52-8f6e-" + std::to_string(100000000000 + i)},
                    {"folder", "/home/me/projects/some-project"},
                    {"workspace_id", i % 3 ? nlohmann::ordered_json("ws-" + std::to_string(i)) : nullptr},
                    {"harness", "claude"},
                    {"model", "sonnet"},
                    {"title", "Fix the flaky test in the parser module, number " + std::to_string(i)},
                    {"status", "idle"},
                    {"hidden", false},
                    {"pinned", i % 7 == 0},
                    {"created", 1700000000000ull + i},
                    {"updated", 1700000500000ull + i},
                    {"cost_usd", 0.0123 * i},
                    {"prior_agent_ids", {"a1b2c3", "d4e5f6"}},
                    {"context", {{"used", 51234}, {"size", 200000}, {"at", 1700000600000ull}}},
                    {"unknown_extra", {{"nested", {1, 2, 3}}, {"note", "skipped by the reader"}}}});
  }
  return list.dump(2);
}

static const std::string& file() {
  static const std::string text = make_file(5000);
  return text;
}

static void BM_RecordReader(benchmark::State& state) {
  for (auto _ : state) {
    auto chats = read_json<std::vector<BenchChat>>(file());
    if (!chats || chats->size() != 5000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(chats);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file().size()));
}
BENCHMARK(BM_RecordReader)->Unit(benchmark::kMillisecond);

static void BM_NlohmannDom(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(file());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file().size()));
}
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace lumo::records
