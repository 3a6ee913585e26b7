// The store watcher's cost per changed file: a burst of 10,000 appends to the files of 2,500
// chats, taken by the folder watcher, classified into store changes, queued and handed on by the
// debounce loop (with no quiet time, so the loop hands each change on as soon as it has it),
// against a bare inotify read loop over the same folders and the same burst. In both the burst
// is written while nothing reads, and the time runs from the start of the reading until the last
// change is through. Two measures of each: the wall time of that window, and the CPU time the
// process spent in it (the watcher's threads, or the bare loop; the writer waits idle then). The
// CPU time is the cost per changed file, and it does not swing with the machine's other load
// the way the wall time of three threads handing work on does.
#include "Peers.h"
#include "TempDir.h"
#include "base/Log.h"
#include "platform/FolderWatcher.h"
#include "platform/detail/InotifyMasks.h"
#include "store/StoreEvents.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::store {

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kBurstChats = 2'500;
constexpr const char* kBurstFiles[] = {"transcript.jsonl", "session.json", "tasks.json", "checkpoints.jsonl"};
constexpr int kBurstFilesChanged = kBurstChats * 4;

// The projects folder with one project of kBurstChats chats, each with its four watched files.
struct Burst {
  Burst() {
    root = folder.path();
    for (int chat = 0; chat < kBurstChats; ++chat) {
      fs::path dir = root / "project-1234abcd" / "sessions" / ("chat-" + std::to_string(chat));
      fs::create_directories(dir);
      for (const char* name : kBurstFiles) {
        files.push_back(dir / name);
        ::close(::open(files.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      }
    }
  }
  // One append to every file.
  void write() const {
    for (const fs::path& file : files) {
      int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      [[maybe_unused]] ssize_t written = ::write(fd, "{}\n", 3);
      ::close(fd);
    }
  }
  testing::TempDir folder;
  fs::path root;
  std::vector<fs::path> files;
};

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Measure { Wall, Cpu };

// The time of one window in the chosen measure.
class Window {
 public:
  explicit Window(Measure measure) : m_measure(measure) {}
  void start() {
    m_wall = Steady::now();
    m_cpu = process_cpu_seconds();
  }
  double seconds() const {
    if (m_measure == Measure::Cpu) return process_cpu_seconds() - m_cpu;
    return std::chrono::duration<double>(Steady::now() - m_wall).count();
  }

 private:
  Measure m_measure;
  Steady::time_point m_wall;
  double m_cpu = 0;
};

}  // namespace

static void store_watcher_burst(benchmark::State& state, Measure measure) {
  Burst burst;
  // The gate holds the event thread in the handler while the burst is written, so the notices
  // wait in the kernel's queue as they do for the bare loop.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  std::atomic<bool> gate_open{true};
  std::size_t handed_on = 0;
  std::size_t expected = 0;

  // The watcher's handler holds the only sending end: dropping the watcher ends the consumer.
  auto ends = make_watch_queue<StoreChange>();
  std::shared_ptr<base::Channel<StoreChange>> queue = ends.second;
  fs::path root = burst.root;
  auto watcher = platform::FolderWatcher::create(
      [&, sender = std::move(ends.first)](const platform::FolderNotice& notice) {
        if (!gate_open.load()) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return open; });
        }
        classify_store_event(notice, root, sender);
      },
      base::Logger::standard());
  if (!watcher || !(*watcher)->watch(root, platform::Recursive::Yes)) {
    state.SkipWithError("no watcher");
    return;
  }
  std::thread consumer([&, queue = queue] {
    ::pthread_setname_np(::pthread_self(), "watch-consumer");
    watch_event_loop<StoreChange, StoreChangeHash>(*queue, base::Clock::system(), {base::Millis(0), base::Millis(0)},
                                                   [&](const std::vector<StoreChange>& batch) {
                                                     std::lock_guard guard(mutex);
                                                     handed_on += batch.size();
                                                     // The reader waits for the whole burst only.
                                                     if (handed_on >= expected) changed.notify_all();
                                                   });
  });

  // A file the store ignores: its append is the first notice of each round.
  const fs::path gate_file = burst.files.front().parent_path() / "memory.md";
  ::close(::open(gate_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  for (auto _ : state) {
    {
      std::lock_guard guard(mutex);
      open = false;
      gate_open = false;
    }
    // The first notice stops the event thread in the handler; the burst queues up behind it.
    int gate = ::open(gate_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    [[maybe_unused]] ssize_t written = ::write(gate, "x", 1);
    ::close(gate);
    burst.write();
    Window window(measure);
    window.start();
    {
      std::unique_lock lock(mutex);
      expected += kBurstFilesChanged;
      open = true;
      gate_open = true;
      changed.notify_all();
      changed.wait(lock, [&] { return handed_on >= expected; });
    }
    state.SetIterationTime(window.seconds());
  }
  watcher->reset();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBurstFilesChanged);
}
static void BM_StoreWatcherBurst(benchmark::State& state) { store_watcher_burst(state, Measure::Wall); }
static void BM_StoreWatcherBurstCpu(benchmark::State& state) { store_watcher_burst(state, Measure::Cpu); }
BENCHMARK(BM_StoreWatcherBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreWatcherBurstCpu)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same folders watched by a bare inotify instance; the burst is written, then read until
// every append has been seen.
static void bare_inotify_burst(benchmark::State& state, Measure measure) {
  Burst burst;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::vector<fs::path> folders{burst.root};
  for (const auto& entry : fs::recursive_directory_iterator(burst.root))
    if (entry.is_directory()) folders.push_back(entry.path());
  for (const fs::path& folder : folders)
    if (::inotify_add_watch(fd, folder.c_str(), platform::detail::kWatchMask) < 0) {
      state.SkipWithError("no watch");
      return;
    }
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    burst.write();
    Window window(measure);
    window.start();
    int seen = 0;
    while (seen < kBurstFilesChanged) {
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, -1);
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->mask & IN_MODIFY) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    state.SetIterationTime(window.seconds());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kBurstFilesChanged);
}
static void BM_BareInotifyBurst(benchmark::State& state) { bare_inotify_burst(state, Measure::Wall); }
static void BM_BareInotifyBurstCpu(benchmark::State& state) { bare_inotify_burst(state, Measure::Cpu); }
BENCHMARK(BM_BareInotifyBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInotifyBurstCpu)->UseManualTime()->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_StoreWatcherBurstCpu", "BM_BareInotifyBurstCpu", lumo::bench::time_at_most(3));
LUMO_COMPARE("BM_StoreWatcherBurst", "BM_BareInotifyBurst");

}  // namespace lumo::store
