// write_file_atomic of a 4 KiB file (one temporary file and one rename per call), against the
// same steps as bare system calls, and against a plain overwrite of the file for scale.
#include "Peers.h"
#include "TempDir.h"
#include "platform/AtomicWrite.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace lumo::platform {

namespace {

const std::string kContent(4096, 'x');

bool write_all(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, kContent.data(), kContent.size()) == static_cast<ssize_t>(kContent.size());
  return ::close(fd) == 0 && written;
}

}  // namespace

static void BM_WriteFileAtomic4KiB(benchmark::State& state) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  for (auto _ : state) {
    if (!write_file_atomic(target, kContent)) state.SkipWithError("write failed");
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteFileAtomic4KiB)->UseRealTime();

// A new temporary file beside the target, written, closed and renamed over it.
static void BM_PlainTempAndRename4KiB(benchmark::State& state) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  auto temp = folder / ".session.json.tmp";
  for (auto _ : state) {
    if (!write_all(temp, O_CREAT | O_EXCL) || std::rename(temp.c_str(), target.c_str()) != 0)
      state.SkipWithError("write failed");
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainTempAndRename4KiB)->UseRealTime();

// The file truncated and written in place (not atomic).
static void BM_PlainOverwrite4KiB(benchmark::State& state) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  for (auto _ : state) {
    if (!write_all(target, O_CREAT | O_TRUNC)) state.SkipWithError("write failed");
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainOverwrite4KiB)->UseRealTime();

LUMO_COMPARE("BM_WriteFileAtomic4KiB", "BM_PlainTempAndRename4KiB");
LUMO_COMPARE("BM_WriteFileAtomic4KiB", "BM_PlainOverwrite4KiB");

}  // namespace lumo::platform
