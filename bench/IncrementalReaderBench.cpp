// The incremental readers of agents' session files on a 200 MB Claude Code session: the first
// read against plain buffered loops over the same bytes (it is to run at least 0.6 times as fast
// as fread and memchr, also on one processor; its CPU per byte is printed beside the real time),
// a second read of the unchanged file against a bare stat, and a read
// after 1 KB was appended against a bare read of the new bytes. The bytes each read takes from
// the file are checked too (line bytes: content; digest bytes: fingerprints): none for the
// unchanged file, the new line and three digests of 4096 bytes for the grown one.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "store/AgentIndexCache.h"
#include "store/FileFingerprint.h"
#include "store/IncrementalReaders.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace lumo::store {

namespace {

constexpr std::uint64_t kTargetSize = 200ull << 20;

// Text as JSON writes it inside a string: code with escaped line feeds, quotes and backslashes.
std::string escaped_code(std::mt19937& random, std::size_t size) {
  static const char* const kLines[] = {
      "  if (config.retries > 0) {",
      "    return fetch(url, { method: \\\"POST\\\" });",
      "  }",
      "  const path = \\\"C:\\\\\\\\work\\\\\\\\app\\\";",
      "// caf\\u00e9: keep the cache warm",
      "export function login(user: User): Promise<Token> {",
      "    log.debug(`token ${token.id}`);",
      "}",
  };
  std::string text;
  while (text.size() < size) {
    text += kLines[random() % std::size(kLines)];
    text += "\\n";
  }
  return text;
}

std::string prose(std::mt19937& random, std::size_t size) {
  static const char* const kWords[] = {"the",   "login",   "test", "fails", "because",
                                       "token", "refresh", "is",   "never", "called",
                                       "I'll",  "fix",     "café", "—",     "now"};
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
  }
  return text;
}

// One exchange of a Claude Code session: a request, an answer, a tool call and its result.
std::string exchange(std::mt19937& random, int n) {
  const std::string ts = R"(","timestamp":"2025-06-01T10:00:00.000Z","uuid":"u)" + std::to_string(n) +
                         R"(","sessionId":"5d2c","cwd":"/home/u/proj"})";
  std::string text;
  text += R"({"type":"user","message":{"role":"user","content":")" + prose(random, 200) + R"("},"x":")" + ts +
          "\n";
  text +=
      R"({"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":")" +
      prose(random, 600) + R"("}]},"x":")" + ts + "\n";
  text += R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t)" +
          std::to_string(n) + R"(","name":"Write","input":{"file_path":"/home/u/proj/src/a.ts","content":")" +
          escaped_code(random, 1000 + random() % 7000) + R"("}}]},"x":")" + ts + "\n";
  text += R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"t)" + std::to_string(n) +
          R"(","type":"tool_result","content":")" + escaped_code(random, 2000 + random() % 18000) +
          R"("}]},"toolUseResult":{"stdout":")" + escaped_code(random, 500) +
          R"(","interrupted":false},"x":")" + ts + "\n";
  return text;
}

// The session file, made once for all benchmarks and removed when the program ends.
struct SessionFile {
  SessionFile() {
    path = folder / "session.jsonl";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(42);
    std::uint64_t size = 0;
    for (; size < kTargetSize; ++exchanges) {
      const std::string text = exchange(random, static_cast<int>(exchanges));
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      size += text.size();
    }
  }
  testing::TempDir folder;
  std::filesystem::path path;
  std::uint64_t exchanges = 0;  // of four messages each
};

SessionFile& session_file() {
  static SessionFile file;
  return file;
}

void report_bytes(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// The CPU time of the whole process (every thread of it, a reader's helpers too).
double process_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The process's CPU per byte read over the benchmark's loop, beside its real time: a read that
// is fast only by keeping a second processor busy shows here.
void report_cpu_per_byte(benchmark::State& state, std::string name, double cpu_before, std::uint64_t bytes,
                         std::optional<bench::FigurePeer> peer = std::nullopt) {
  const double cpu = process_cpu_ns() - cpu_before;
  const double per_byte = cpu / (static_cast<double>(bytes) * static_cast<double>(state.iterations()));
  state.counters["cpu_ns/B"] = per_byte;
  bench::report_figure(std::move(name), "CPU per byte", per_byte, "ns", std::nullopt, std::move(peer));
}

}  // namespace

// Baseline: the bytes through an 8 KB buffer, lines found with memchr, nothing else done.
static void BM_PlainBufferedLoop(benchmark::State& state) {
  const auto& path = session_file().path;
  const double cpu_before = process_cpu_ns();
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    char buffer[8192];
    std::size_t lines = 0;
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', buffer + n - p))); ++p)
        ++lines;
    }
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
  }
  report_cpu_per_byte(state, "BM_PlainBufferedLoop", cpu_before, std::filesystem::file_size(path));
  report_bytes(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_PlainBufferedLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: std::getline over an ifstream, the usual plain line loop.
static void BM_PlainGetlineLoop(benchmark::State& state) {
  const auto& path = session_file().path;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t bytes = 0;
    while (std::getline(in, line))
      bytes += line.size();
    benchmark::DoNotOptimize(bytes);
  }
  report_bytes(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_PlainGetlineLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first read of a file not yet in the index: every line folded.
static void BM_ClaudeFirstRead(benchmark::State& state) {
  const auto& file = session_file();
  const double cpu_before = process_cpu_ns();
  for (auto _ : state) {
    AgentIndexCache index(file.folder / "agent-index.json", base::Clock::system(), base::Logger::standard());
    auto meta = read_claude_meta_incremental(index, file.path);
    if (!meta || meta->msg_count != 4 * file.exchanges) state.SkipWithError("lines were not all read");
    benchmark::DoNotOptimize(meta);
  }
  report_cpu_per_byte(state, "BM_ClaudeFirstRead", cpu_before, std::filesystem::file_size(file.path),
                      bench::FigurePeer{"BM_PlainBufferedLoop", "CPU per byte"});
  report_bytes(state, std::filesystem::file_size(file.path));
}
BENCHMARK(BM_ClaudeFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_ClaudeFirstRead", "BM_PlainBufferedLoop", bench::speed_at_least(0.6));
LUMO_COMPARE("BM_ClaudeFirstRead", "BM_PlainGetlineLoop");

// A second read of the unchanged file: only its stamp.
static void BM_ClaudeUnchangedRead(benchmark::State& state) {
  const auto& file = session_file();
  AgentIndexCache index(file.folder / "agent-index.json", base::Clock::system(), base::Logger::standard());
  (void)read_claude_meta_incremental(index, file.path);
  const SessionReadCounts before = index.read_counts();
  for (auto _ : state)
    benchmark::DoNotOptimize(read_claude_meta_incremental(index, file.path));
  const SessionReadCounts after = index.read_counts();
  const double calls = static_cast<double>(state.iterations());
  state.counters["line_bytes/call"] = static_cast<double>(after.line_bytes - before.line_bytes) / calls;
  state.counters["digest_bytes/call"] = static_cast<double>(after.digest_bytes - before.digest_bytes) / calls;
  // An unchanged file read to its end costs its stamp alone.
  const double bytes = static_cast<double>(after.line_bytes - before.line_bytes + after.digest_bytes -
                                           before.digest_bytes) / calls;
  bench::report_figure("BM_ClaudeUnchangedRead", "bytes read per call", bytes, "B", bench::at_most(0));
}
BENCHMARK(BM_ClaudeUnchangedRead)->UseRealTime();

// Baseline: the stat that tells an unchanged file.
static void BM_PlainStat(benchmark::State& state) {
  const auto& path = session_file().path;
  for (auto _ : state) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) state.SkipWithError("stat failed");
    benchmark::DoNotOptimize(info.st_mtim);
  }
}
BENCHMARK(BM_PlainStat)->UseRealTime();

LUMO_COMPARE("BM_ClaudeUnchangedRead", "BM_PlainStat");

// The 1 KB line both reads below append.
static std::string appended_line() {
  std::string line = R"({"type":"assistant","message":{"content":")";
  line += std::string(1024 - line.size() - 5, 'x') + "\"}}\n";
  return line;
}

// A read after one more line of 1 KB: the fingerprint and the new line.
static void BM_ClaudeReadAfterAppending1KB(benchmark::State& state) {
  const auto& file = session_file();
  // A copy, so the other benchmarks keep their file.
  const auto copy = file.folder / "grown.jsonl";
  std::filesystem::copy_file(file.path, copy, std::filesystem::copy_options::overwrite_existing);
  AgentIndexCache index(file.folder / "agent-index.json", base::Clock::system(), base::Logger::standard());
  (void)read_claude_meta_incremental(index, copy);
  const std::string line = appended_line();
  const SessionReadCounts before = index.read_counts();
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(copy, std::ios::binary | std::ios::app) << line;
    state.ResumeTiming();
    auto meta = read_claude_meta_incremental(index, copy);
    benchmark::DoNotOptimize(meta);
  }
  const SessionReadCounts after = index.read_counts();
  const double calls = static_cast<double>(state.iterations());
  state.counters["appended_bytes/call"] = static_cast<double>(line.size());
  state.counters["line_bytes/call"] = static_cast<double>(after.line_bytes - before.line_bytes) / calls;
  state.counters["digest_bytes/call"] = static_cast<double>(after.digest_bytes - before.digest_bytes) / calls;
  // A grown file costs its new lines and its fingerprint's digests of 4096 bytes: the saved head
  // and tail checked, and the tail at the new offset (the head stays the saved one).
  bench::report_figure("BM_ClaudeReadAfterAppending1KB", "line bytes read per call",
                       static_cast<double>(after.line_bytes - before.line_bytes) / calls, "B",
                       bench::at_most(static_cast<double>(line.size())));
  bench::report_figure("BM_ClaudeReadAfterAppending1KB", "digest bytes read per call",
                       static_cast<double>(after.digest_bytes - before.digest_bytes) / calls, "B",
                       bench::at_most(3.0 * static_cast<double>(kFingerprintSpan)));
  std::filesystem::remove(copy);
}
BENCHMARK(BM_ClaudeReadAfterAppending1KB)->Iterations(500)->UseRealTime();

// Baseline: after the same append, the file opened, the new bytes read from where the last read
// ended and their line found.
static void BM_PlainReadAfterAppending1KB(benchmark::State& state) {
  const auto& file = session_file();
  const auto copy = file.folder / "grown-plain.jsonl";
  std::filesystem::copy_file(file.path, copy, std::filesystem::copy_options::overwrite_existing);
  const std::string line = appended_line();
  off_t offset = static_cast<off_t>(std::filesystem::file_size(copy));
  std::string buffer(4096, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(copy, std::ios::binary | std::ios::app) << line;
    state.ResumeTiming();
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    ::close(fd);
    const void* feed = n > 0 ? std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)) : nullptr;
    if (!feed) state.SkipWithError("the new line was not read");
    offset += static_cast<const char*>(feed) - buffer.data() + 1;
  }
  std::filesystem::remove(copy);
}
BENCHMARK(BM_PlainReadAfterAppending1KB)->Iterations(500)->UseRealTime();

LUMO_COMPARE("BM_ClaudeReadAfterAppending1KB", "BM_PlainReadAfterAppending1KB");

}  // namespace lumo::store
