// The loop scheduler's pass over 1,000 loops (the list read from "loops.json", the loops setting
// read, and each loop checked for its end, its time and its chat), beside the plainest read of
// the same list: "loops.json" read whole and parsed by simdjson. Every chat is busy, so the pass
// starts nothing and each repetition sees the same list.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "chains/LoopScheduler.h"
#include "platform/DataFolder.h"
#include "records/Loops.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <simdjson.h>
#include <string>
#include <vector>

namespace lumo::chains {

namespace {

constexpr int kBenchLoops = 1000;

// Every chat has a turn running: the pass checks each due loop's chat and starts nothing.
class BusyLoopTurns final : public LoopTurns {
 public:
  Result<void> run_turn(std::string_view, std::string_view, std::string, std::string_view,
                        ChatTurnHooks) override {
    return {};
  }
  bool turn_running(std::string_view) override {
    asked.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool setup_busy(std::string_view) override { return false; }
  void run_as_chat_turn(std::string_view, std::string_view,
                        const std::function<void(std::string_view)>&) override {}

  std::atomic<std::size_t> asked{0};
};

struct LoopHome {
  testing::TempDir home;
  std::unique_ptr<platform::DataFolder> data;
  std::filesystem::path loops_file;
};

void fill_loop_home(LoopHome& h) {
  base::Clock& clock = base::Clock::system();
  h.data = std::make_unique<platform::DataFolder>(h.home.path(), clock, base::Logger::standard());
  const std::uint64_t now = clock.now_unix_ms();
  std::vector<records::Loop> loops;
  for (int i = 0; i < kBenchLoops; ++i) {
    records::Loop loop;
    loop.folder = (h.home.path() / fmt::format("project-{}", i % 50)).string();
    loop.sid = fmt::format("chat-{}", i);
    loop.prompt = fmt::format("Check the deploy of service {} and say what changed since the last run.", i);
    loop.every_ms = 300'000;
    if (i % 3 == 0) loop.times = 20;
    loop.runs = static_cast<std::uint32_t>(i % 7);
    loop.created = now - 3'600'000;
    loop.ends = loop.created + kLoopMaxMs;
    // Half are due (their chats are busy), half wait for their time, within one interval: a later
    // time is out of range, and the pass would store it brought back.
    loop.next_at = i % 2 ? now - 60'000 : now + 120'000;
    loop.by = i % 4 ? "you" : "agent";
    loops.push_back(std::move(loop));
  }
  h.loops_file = *h.data->root() / "loops.json";
  std::filesystem::create_directories(h.loops_file.parent_path());
  std::ofstream(h.loops_file) << *records::write_loops_json(loops);
  std::ofstream(*h.data->config_file_path())
      << nlohmann::ordered_json{{"loops", true}, {"recent_projects", nlohmann::ordered_json::array()}}.dump();
}

const LoopHome& loop_home() {
  static LoopHome made;
  static const bool filled = (fill_loop_home(made), true);
  (void)filled;
  return made;
}

}  // namespace

static void BM_LoopPass1000Loops(benchmark::State& state) {
  const LoopHome& h = loop_home();
  BusyLoopTurns turns;
  LoopScheduler scheduler(LoopServices{*h.data, h.data->clock(), h.data->log()}, turns);
  std::size_t asked = 0;
  for (auto _ : state) {
    scheduler.run_due_loops();
    asked += kBenchLoops / 2;
  }
  if (turns.asked.load() != asked) state.SkipWithError("the pass did not check every due loop's chat");
}
BENCHMARK(BM_LoopPass1000Loops)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_Read1000LoopsSimdjson(benchmark::State& state) {
  const LoopHome& h = loop_home();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    std::size_t loops = 0;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(h.loops_file.string()).get(text) == simdjson::SUCCESS) {
      simdjson::dom::array list;
      if (parser.parse(text).get_array().get(list) == simdjson::SUCCESS)
        for (simdjson::dom::element loop : list) {
          std::string_view sid;
          if (loop["sid"].get_string().get(sid) == simdjson::SUCCESS) loops += !sid.empty();
        }
    }
    if (loops != kBenchLoops) state.SkipWithError("short loop list");
    benchmark::DoNotOptimize(loops);
  }
}
BENCHMARK(BM_Read1000LoopsSimdjson)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_LoopPass1000Loops", "BM_Read1000LoopsSimdjson", lumo::bench::time_at_most(3));

}  // namespace lumo::chains
