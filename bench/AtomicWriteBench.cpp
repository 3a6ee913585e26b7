// write_file_atomic of a 4 KiB file (a new temporary file, flushed, renamed over the target; the
// durable variant flushes the folder too), against the same steps as bare system calls, and
// against a plain overwrite of the file for scale.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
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

bool write_all(const std::filesystem::path& path, int flags, bool sync = false) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, kContent.data(), kContent.size()) == static_cast<ssize_t>(kContent.size());
  const bool synced = !sync || ::fsync(fd) == 0;
  return ::close(fd) == 0 && written && synced;
}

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

// A new temporary file beside the target, written, flushed, closed and renamed over it; with
// `sync_folder` the folder is flushed after the rename.
static void plain_temp_and_rename_4kib(benchmark::State& state, bool sync_folder) {
  testing::TempDir folder;
  auto target = folder / "session.json";
  auto temp = folder / ".session.json.tmp";
  const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    if (!write_all(temp, O_CREAT | O_EXCL, /*sync=*/true) || std::rename(temp.c_str(), target.c_str()) != 0 ||
        (sync_folder && ::fsync(dir) != 0))
      state.SkipWithError("write failed");
  }
  ::close(dir);
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

static void BM_PlainTempAndRename4KiB(benchmark::State& state) {
  plain_temp_and_rename_4kib(state, false);
}
BENCHMARK(BM_PlainTempAndRename4KiB)->UseRealTime();

static void BM_PlainTempRenameAndFolderSync4KiB(benchmark::State& state) {
  plain_temp_and_rename_4kib(state, true);
}
BENCHMARK(BM_PlainTempRenameAndFolderSync4KiB)->UseRealTime();

// The file truncated and written in place (not atomic, not flushed).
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
LUMO_COMPARE("BM_WriteFileAtomicDurable4KiB", "BM_PlainTempRenameAndFolderSync4KiB");
LUMO_COMPARE("BM_WriteFileAtomic4KiB", "BM_PlainOverwrite4KiB");

}  // namespace lumo::platform
