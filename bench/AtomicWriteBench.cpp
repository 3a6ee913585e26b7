// write_file_atomic of a 4 KiB file (one temporary file, its flush and one rename per call; with
// the folder flushed too as the second variant), against a plain overwrite of the same file for
// scale.
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AtomicWrite.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace lumo::platform {

namespace {

const std::string kContent(4096, 'x');

}  // namespace

static void write_atomic_4kib(benchmark::State& state, Durability durability) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  for (auto _ : state) {
    if (!write_file_atomic(target, kContent, WriteAccess::Private, durability, base::Clock::system(),
                           base::Logger::standard()))
      state.SkipWithError("write failed");
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

static void BM_WriteFileAtomic4KiB(benchmark::State& state) {
  write_atomic_4kib(state, Durability::Buffered);
}
BENCHMARK(BM_WriteFileAtomic4KiB)->UseRealTime();

static void BM_WriteFileAtomicDurable4KiB(benchmark::State& state) {
  write_atomic_4kib(state, Durability::Synced);
}
BENCHMARK(BM_WriteFileAtomicDurable4KiB)->UseRealTime();

static void BM_PlainOverwrite4KiB(benchmark::State& state) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  for (auto _ : state) {
    if (!write_new_file(target, kContent)) state.SkipWithError("write failed");
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainOverwrite4KiB)->UseRealTime();

}  // namespace lumo::platform
