// The process layer's hot paths: walking descendants through a table of 2,000 processes (the
// walk itself over a made-up table, and one snapshot of this machine's /proc for scale), and a
// program search over a search path of 50 folders, POSIX and Windows rules.
#include "TempDir.h"
#include "platform/ProcessTree.h"
#include "platform/ProgramSearch.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sys/stat.h>

namespace lumo::platform {

namespace {

// 2,000 processes: a root whose tree holds about half of them (fan-out and long chains mixed),
// the rest in unrelated trees, in an order unrelated to the tree.
std::vector<ProcessEntry> synthetic_table(std::size_t count, Pid root) {
  std::mt19937 random(42);
  std::vector<ProcessEntry> table;
  table.push_back({root, 1, root, root, 1000, 'S'});
  std::vector<Pid> ours{root};
  std::vector<Pid> theirs{1};
  for (Pid pid = 2; table.size() < count; ++pid) {
    if (pid == root) continue;
    bool mine = random() % 2 == 0;
    auto& pool = mine ? ours : theirs;
    Pid parent = pool[random() % pool.size()];
    table.push_back({pid, parent, mine ? root : 1, 1, 1000 + static_cast<StartTime>(pid), 'S'});
    pool.push_back(pid);
  }
  std::shuffle(table.begin(), table.end(), random);
  return table;
}

// 50 folders of 40 programs each; "target" (or "target.exe") only in the last one.
std::string make_search_path(const testing::TempDir& folder, bool windows) {
  std::string path;
  for (int i = 0; i < 50; ++i) {
    std::filesystem::path dir = folder / ("bin" + std::to_string(i));
    std::filesystem::create_directories(dir);
    for (int j = 0; j < 40; ++j) {
      std::filesystem::path file = dir / ("tool" + std::to_string(j) + (windows ? ".exe" : ""));
      std::ofstream(file) << "x";
      ::chmod(file.c_str(), 0755);
    }
    if (i == 49) {
      std::filesystem::path target = dir / (windows ? "target.exe" : "target");
      std::ofstream(target) << "x";
      ::chmod(target.c_str(), 0755);
    }
    if (!path.empty()) path += windows ? ";" : ":";
    path += dir.string();
  }
  return path;
}

}  // namespace

static void BM_WalkDescendants2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  std::size_t found = 0;
  for (auto _ : state) {
    found = walk_descendants(table, 500, 1000).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["descendants"] = static_cast<double>(found);
}
BENCHMARK(BM_WalkDescendants2000);

static void BM_JobMembers2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  JobSpec spec{GroupLeader{500, 1000, 500}, {}};
  for (auto _ : state)
    benchmark::DoNotOptimize(job_members(table, spec).size());
}
BENCHMARK(BM_JobMembers2000);

static void BM_ProcSnapshotOfThisMachine(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = process_snapshot().size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["processes"] = static_cast<double>(rows);
}
BENCHMARK(BM_ProcSnapshotOfThisMachine)->UseRealTime();

static void BM_ProgramSearch50Folders(benchmark::State& state) {
  bool windows = state.range(0) == 1;
  bool missing = state.range(1) == 1;
  testing::TempDir folder;
  std::string path = make_search_path(folder, windows);
  SearchRules rules = windows ? SearchRules::windows(std::nullopt, {}) : SearchRules::posix();
  std::string name = missing ? "absent" : "target";
  for (auto _ : state) {
    auto found = find_program(name, path, rules);
    if (found.has_value() == missing) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(windows ? "windows rules" : "posix rules") +
                 (missing ? ", not found" : ", in the last folder"));
}
BENCHMARK(BM_ProgramSearch50Folders)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseRealTime();

}  // namespace lumo::platform
