// The in-app terminals' costs, with real bash on real pseudo-terminals: the throughput of a 100 MB
// cat through a terminal (the pty read, the output pump, Base64 and the event to a counting sink)
// beside the same cat read from a bare pseudo-terminal and dropped; the delay from typing one key
// to its echo reaching the windows' sink; and the memory Lumo itself takes for 20 open terminals.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "store/EventSink.h"
#include "terminal/TerminalTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumo::terminal {

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kCatBytes = 100u << 20;

// Counts what reaches the windows, and wakes a waiter on every event.
class TerminalCountingSink final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    if (event == "lumo://term-data") {
      m_data_bytes += payload.size();
      ++m_data_events;
      m_last_data = payload;
    } else if (event == "lumo://term-exit") {
      ++m_exits;
    } else if (event == "lumo://terms") {
      ++m_terms;
    }
    m_changed.notify_all();
  }
  // Waits until `done` holds (m_mutex held while it is asked), 60 s at most.
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(*this); });
  }
  std::size_t data_events() {
    std::lock_guard guard(m_mutex);
    return m_data_events;
  }

  std::size_t m_data_bytes = 0;
  std::size_t m_data_events = 0;
  std::size_t m_exits = 0;
  std::size_t m_terms = 0;
  std::string m_last_data;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// A home with Lumo's data folder, the work folder and the file to cat.
struct TerminalBenchHome {
  TerminalBenchHome() {
    fs::create_directories(work);
    platform::start_child_thread(base::Clock::system(), base::Logger::standard());
    programs.search_path = "/usr/bin:/bin";
    programs.home = home.path();
  }
  const fs::path& cat_file() {
    if (!fs::exists(big)) {
      std::ofstream out(big, std::ios::binary);
      std::string line(99, 'x');
      line.push_back('\n');
      for (std::size_t written = 0; written < kCatBytes; written += line.size())
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    return big;
  }
  TerminalTableParts parts(store::EventSink& sink) {
    return {sink, data, [this] { return programs; }, base::Clock::system(), base::Logger::standard()};
  }
  platform::EnvPairs env() const { return {{"HOME", home.path().string()}}; }

  testing::TempDir home;
  fs::path work = home / "work";
  fs::path big = home / "big.txt";
  platform::DataFolder data{home.path(), base::Clock::system(), base::Logger::standard()};
  platform::ProgramContext programs =
      platform::ProgramContext::native(nullptr, base::Clock::system(), base::Logger::standard());
};

TerminalBenchHome& terminal_bench_home() {
  static TerminalBenchHome* home = new TerminalBenchHome();
  return *home;
}

bool wait_for_first_output(TerminalCountingSink& sink) {
  return sink.wait([](TerminalCountingSink& s) { return s.m_data_events > 0; });
}

void BM_TerminalCat100MB(benchmark::State& state) {
  TerminalBenchHome& home = terminal_bench_home();
  const fs::path& file = home.cat_file();
  for (auto _ : state) {
    state.PauseTiming();
    TerminalCountingSink sink;
    TerminalTable table(home.parts(sink));
    auto info = table.open_terminal("bench", 1, home.work.string(), home.env(), 200, 50);
    if (!info || !wait_for_first_output(sink)) {
      state.SkipWithError("the terminal didn't start");
      return;
    }
    state.ResumeTiming();
    (void)table.term_write(info->id, "cat " + file.string() + "; exit\r");
    if (!sink.wait([](TerminalCountingSink& s) { return s.m_exits > 0; })) {
      state.SkipWithError("the cat didn't end");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCatBytes));
}
BENCHMARK(BM_TerminalCat100MB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: cat on a bare pseudo-terminal, its output read in 16 KiB reads and dropped.
void BM_PlainPtyCat100MB(benchmark::State& state) {
  const fs::path& file = terminal_bench_home().cat_file();
  for (auto _ : state) {
    int master = -1;
    winsize size{50, 200, 0, 0};
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    char buffer[16384];
    std::size_t total = 0;
    while (true) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCatBytes));
}
BENCHMARK(BM_PlainPtyCat100MB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
LUMO_COMPARE("BM_TerminalCat100MB", "BM_PlainPtyCat100MB", bench::time_at_most(2));

double echo_percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// One key typed at bash's prompt, until its echo reaches the sink; a key and a backspace in turn.
void BM_KeyToEcho(benchmark::State& state) {
  TerminalBenchHome& home = terminal_bench_home();
  TerminalCountingSink sink;
  TerminalTable table(home.parts(sink));
  auto info = table.open_terminal("bench", 1, home.work.string(), home.env(), 80, 24);
  if (!info || !wait_for_first_output(sink)) {
    state.SkipWithError("the terminal didn't start");
    return;
  }
  // Let the prompt settle: no output for a while.
  std::size_t seen = sink.data_events();
  for (int quiet = 0; quiet < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::size_t now = sink.data_events();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  std::vector<double> delays;
  for (auto _ : state) {
    for (int i = 0; i < 400; ++i) {
      const std::size_t before = sink.data_events();
      const auto start = Steady::now();
      (void)table.term_write(info->id, i % 2 == 0 ? "a" : "\x7f");
      if (!sink.wait([before](TerminalCountingSink& s) { return s.m_data_events > before; })) {
        state.SkipWithError("no echo");
        return;
      }
      delays.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
  }
  bench::report_figure("BM_KeyToEcho", "p50 of key to echo", echo_percentile(delays, 0.5), "ms");
  bench::report_figure("BM_KeyToEcho", "p99 of key to echo", echo_percentile(delays, 0.99), "ms", bench::at_most(5));
}
BENCHMARK(BM_KeyToEcho)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t own_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Lumo's own memory (this process's resident set) for 20 open terminals at their prompts; the
// shells are other processes and don't count.
void BM_TwentyTerminals(benchmark::State& state) {
  TerminalBenchHome& home = terminal_bench_home();
  for (auto _ : state) {
    TerminalCountingSink sink;
    TerminalTable table(home.parts(sink));
    // One terminal first, so what any first terminal sets up once is not counted.
    if (auto warm = table.open_terminal("warm", 1, home.work.string(), home.env(), 80, 24)) {
      wait_for_first_output(sink);
      table.term_close(warm->id);
    }
    const std::size_t before = own_resident_bytes();
    for (std::uint32_t n = 1; n <= 20; ++n) {
      if (!table.open_terminal("bench", n, home.work.string(), home.env(), 80, 24)) {
        state.SkipWithError("a terminal didn't start");
        return;
      }
    }
    sink.wait([](TerminalCountingSink& s) { return s.m_data_events >= 20; });
    const double grown = static_cast<double>(own_resident_bytes() - std::min(before, own_resident_bytes())) / (1 << 20);
    bench::report_figure("BM_TwentyTerminals", "Lumo's memory for 20 terminals", grown, "MB", bench::at_most(20));
  }
}
BENCHMARK(BM_TwentyTerminals)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace lumo::terminal
