// The in-app terminals' costs, with real bash on real pseudo-terminals: the throughput of a 100 MB
// cat through a terminal (the pty read, the output pump, Base64 and the event to a counting sink
// that acknowledges it as a page that keeps up, or to one that follows no terminal) beside the
// same cat read from a bare pseudo-terminal and dropped; the delay from typing one key
// to its echo reaching the windows' sink, beside the same key's echo read from a bare
// pseudo-terminal; and the memory Lumo itself takes for 20 open terminals, beside 20 bare
// pseudo-terminals each read by a thread of its own.
#include "Peers.h"
#include "TempDir.h"
#include "TestProgramLookups.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "store/EventSink.h"
#include "terminal/TerminalTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumo::terminal {

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kCatBytes = 100u << 20;

// Counts what reaches the windows, and wakes a waiter on every event. Once told a terminal to
// follow, it acknowledges that terminal's output as a page that keeps up does: through the table's
// term_ack, each time another kPageAckBytes has come.
class TerminalCountingSink final : public store::EventSink {
 public:
  static constexpr std::size_t kPageAckBytes = 256 * 1024;
  static constexpr std::uint64_t kPage = 1;

  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    if (event == "lumo://term-data") {
      m_data_bytes += payload.size();
      ++m_data_events;
      if (m_table) acknowledge(payload);
      m_last_data = payload;
    } else if (event == "lumo://term-exit") {
      ++m_exits;
    } else if (event == "lumo://terms") {
      ++m_terms;
    }
    m_changed.notify_all();
  }
  // Follows terminal `id` of `table` from now on, as a page that shows it does.
  void follow(TerminalTable& table, const std::string& id) {
    std::lock_guard guard(m_mutex);
    m_table = &table;
    m_followed = id;
    m_head = R"({"id":")" + id + R"(","data":")";
    (void)table.term_ack(id, kPage, 0);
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
  // The event's bytes, from the length of its Base64 text, count towards the next acknowledgement.
  void acknowledge(std::string_view payload) {
    if (!payload.starts_with(m_head) || !payload.ends_with(R"("})")) return;
    const std::string_view text = payload.substr(m_head.size(), payload.size() - m_head.size() - 2);
    std::size_t bytes = text.size() / 4 * 3;
    if (text.ends_with("=="))
      bytes -= 2;
    else if (text.ends_with('='))
      bytes -= 1;
    m_written += bytes;
    if (m_written < kPageAckBytes) return;
    (void)m_table->term_ack(m_followed, kPage, m_written);
    m_written = 0;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  TerminalTable* m_table = nullptr;
  std::string m_followed;
  std::string m_head;
  std::size_t m_written = 0;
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
    return {sink, data, lookups, base::Clock::system(), base::Logger::standard()};
  }
  platform::EnvPairs env() const { return {{"HOME", home.path().string()}}; }

  testing::TempDir home;
  fs::path work = home / "work";
  fs::path big = home / "big.txt";
  platform::DataFolder data{home.path(), base::Clock::system(), base::Logger::standard()};
  platform::ProgramContext programs =
      platform::ProgramContext::native(nullptr, base::Clock::system(), base::Logger::standard());
  testing::ProgramLookupsOver lookups{programs};
};

TerminalBenchHome& terminal_bench_home() {
  static TerminalBenchHome* home = new TerminalBenchHome();
  return *home;
}

bool wait_for_first_output(TerminalCountingSink& sink) {
  return sink.wait([](TerminalCountingSink& s) { return s.m_data_events > 0; });
}

// A cat of 100 MB in a terminal that a page follows (`follow`), or that none does.
void terminal_cat(benchmark::State& state, bool follow) {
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
    if (follow) sink.follow(table, info->id);
    state.ResumeTiming();
    (void)table.term_write(info->id, "cat " + file.string() + "; exit\r");
    if (!sink.wait([](TerminalCountingSink& s) { return s.m_exits > 0; })) {
      state.SkipWithError("the cat didn't end");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCatBytes));
}

// A page follows the terminal and keeps up.
void BM_TerminalCat100MB(benchmark::State& state) {
  terminal_cat(state, true);
}
BENCHMARK(BM_TerminalCat100MB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// No page follows the terminal.
void BM_UnfollowedTerminalCat100MB(benchmark::State& state) {
  terminal_cat(state, false);
}
BENCHMARK(BM_UnfollowedTerminalCat100MB)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
LUMO_COMPARE("BM_UnfollowedTerminalCat100MB", "BM_PlainPtyCat100MB", bench::time_at_most(2));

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
  bench::report_figure("BM_KeyToEcho", "p50 of key to echo", echo_percentile(delays, 0.5), "ms", std::nullopt,
                       bench::FigurePeer{"BM_PlainPtyKeyToEcho", "p50 of key to echo"});
  bench::report_figure("BM_KeyToEcho", "p99 of key to echo", echo_percentile(delays, 0.99), "ms", bench::at_most(5),
                       bench::FigurePeer{"BM_PlainPtyKeyToEcho", "p99 of key to echo"});
}
BENCHMARK(BM_KeyToEcho)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bash on a bare pseudo-terminal, in the work folder with the same home.
struct PlainPty {
  int master = -1;
  pid_t pid = -1;

  PlainPty(const TerminalBenchHome& home, std::uint16_t columns, std::uint16_t rows) {
    winsize size{rows, columns, 0, 0};
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      if (::chdir(home.work.c_str()) != 0) ::_exit(127);
      ::setenv("HOME", home.home.path().c_str(), 1);
      ::execl("/bin/bash", "bash", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PlainPty() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // Whether output comes within `wait`; it is read and dropped.
  bool read_some(std::chrono::milliseconds wait) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    return ::read(master, buffer, sizeof buffer) > 0;
  }
};

// The peer: the same keys typed into a bare pseudo-terminal's bash, until its echo is read.
void BM_PlainPtyKeyToEcho(benchmark::State& state) {
  PlainPty pty(terminal_bench_home(), 80, 24);
  if (pty.pid <= 0 || !pty.read_some(std::chrono::seconds(60))) return state.SkipWithError("the shell didn't start");
  // Let the prompt settle: no output for a while.
  for (int quiet = 0; quiet < 20;) quiet = pty.read_some(std::chrono::milliseconds(10)) ? 0 : quiet + 1;
  std::vector<double> delays;
  for (auto _ : state) {
    for (int i = 0; i < 400; ++i) {
      const auto start = Steady::now();
      const char* key = i % 2 == 0 ? "a" : "\x7f";
      if (::write(pty.master, key, 1) != 1 || !pty.read_some(std::chrono::seconds(60)))
        return state.SkipWithError("no echo");
      delays.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
  }
  bench::report_figure("BM_PlainPtyKeyToEcho", "p50 of key to echo", echo_percentile(delays, 0.5), "ms");
  bench::report_figure("BM_PlainPtyKeyToEcho", "p99 of key to echo", echo_percentile(delays, 0.99), "ms");
}
BENCHMARK(BM_PlainPtyKeyToEcho)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    bench::report_figure("BM_TwentyTerminals", "memory for 20 terminals", grown, "MB", bench::at_most(20),
                         bench::FigurePeer{"BM_TwentyPlainPtys", "memory for 20 terminals"});
  }
}
BENCHMARK(BM_TwentyTerminals)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: this process's memory for 20 bashes on bare pseudo-terminals at their prompts, each
// read by a thread of its own into a buffer of the terminal's read size, as a plain holder of
// them would.
void BM_TwentyPlainPtys(benchmark::State& state) {
  TerminalBenchHome& home = terminal_bench_home();
  for (auto _ : state) {
    // One first, as for Lumo's terminals.
    {
      PlainPty warm(home, 80, 24);
      warm.read_some(std::chrono::seconds(60));
    }
    const std::size_t before = own_resident_bytes();
    std::vector<std::unique_ptr<PlainPty>> ptys;
    std::vector<std::thread> readers;
    std::atomic<int> prompts{0};
    for (int n = 0; n < 20; ++n) {
      ptys.push_back(std::make_unique<PlainPty>(home, 80, 24));
      if (ptys.back()->pid <= 0) {
        state.SkipWithError("a shell didn't start");
        break;
      }
      readers.emplace_back([pty = ptys.back().get(), &prompts] {
        std::vector<char> buffer(16384);
        bool first = true;
        while (::read(pty->master, buffer.data(), buffer.size()) > 0) {
          if (first) prompts.fetch_add(1);
          first = false;
        }
      });
    }
    const auto limit = Steady::now() + std::chrono::seconds(60);
    while (prompts.load() < static_cast<int>(readers.size()) && Steady::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double grown = static_cast<double>(own_resident_bytes() - std::min(before, own_resident_bytes())) / (1 << 20);
    bench::report_figure("BM_TwentyPlainPtys", "memory for 20 terminals", grown, "MB");
    // Killing a shell hangs up its terminal, which ends its reader's read.
    for (auto& pty : ptys) ::kill(pty->pid, SIGKILL);
    for (std::thread& reader : readers) reader.join();
    ptys.clear();
  }
}
BENCHMARK(BM_TwentyPlainPtys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace lumo::terminal
