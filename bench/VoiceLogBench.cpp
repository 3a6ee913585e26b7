// The voice log's page and search over one day of 100,000 entries (about 12 MB): the newest page,
// a page from a key in the middle of the day, and a search for a word that one entry in a hundred
// holds. The same day file is counted with `grep -c -i <word>` as the yardstick (which reads every
// byte of it, as each of them does): each should take at most twice as long. And one line said
// into that day (its key numbered by the lines before it), against the same line appended to a
// copy of the file with fopen and fwrite: at most 5 times as long.
#include "PeerProgram.h"
#include "Peers.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/VoiceLog.h"
#include "voice/logs/VoiceLogRead.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumo::voice {

namespace {

constexpr std::uint64_t kEntries = 100'000;
constexpr std::uint64_t kDayStart = 1'738'281'600'000;  // 2025-01-31 00:00 UTC
constexpr const char* kLogWord = "tokenizer";

struct DayLog {
  DayLog() {
    data =
        std::make_unique<platform::DataFolder>(root.path(), base::Clock::system(), base::Logger::standard());
    const auto folder = root.path() / ".lumo" / "voice";
    std::filesystem::create_directories(folder);
    file = (folder / "2025-01-31.jsonl").string();
    std::string bytes;
    for (std::uint64_t n = 0; n < kEntries; ++n) {
      // One entry in a hundred names the word, in varying letter case; one in seven has text
      // outside ASCII; requests carry their chat and link.
      const char* word = n % 100 == 0 ? (n % 300 == 0 ? "Tokenizer" : "tokenizer") : "lexer";
      const char* extra = n % 7 == 0 ? " \u2014 caf\u00e9 \u2713" : "";
      const std::uint64_t ts = kDayStart + n * 800;
      switch (n % 3) {
        case 0:
          bytes += fmt::format(
              R"({{"ts":{},"role":"user","text":"Please look at the {} in the parser and make the tests pass{}"}})",
              ts, word, extra);
          break;
        case 1:
          bytes += fmt::format(
              R"({{"ts":{},"role":"lumo","text":"I asked the agent to fix the {} so that the build passes again.{}"}})",
              ts, word, extra);
          break;
        default:
          bytes += fmt::format(
              R"({{"ts":{},"role":"request","text":"Fix the {} tests{}","target":"proj › main › Parser","link":{{"folder":"/home/ann/proj","sid":"6e1f0b7a-3c2d-4e5f-9a8b-000000000001","at":{}}}}})",
              ts, word, extra, n);
          break;
      }
      bytes += '\n';
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    size = bytes.size();
  }
  testing::TempDir root;
  std::unique_ptr<platform::DataFolder> data;
  std::string file;
  std::uint64_t size = 0;
};

DayLog& day_log() {
  static DayLog made;
  return made;
}

// Runs `grep -c -i <word>` over the day file; false when it could not. Its count goes to a file:
// GNU grep stops at the first match when its output is /dev/null.
bool grep_day_file(const DayLog& log, const char* word) {
  const auto code = bench::run_peer_program({"grep", "-c", "-i", word, log.file}, log.root.path() / "grep-count.txt");
  return code && *code <= 1;
}

void report_day_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * day_log().size));
}

}  // namespace

// All read from the page cache: each reads the file once before it is timed.
static void BM_VoiceLogLatestPage(benchmark::State& state) {
  DayLog& log = day_log();
  (void)page_voice_log(*log.data, {}, 100);
  for (auto _ : state) {
    auto page = page_voice_log(*log.data, {}, 100);
    if (page["rows"].size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  report_day_bytes(state);
}
BENCHMARK(BM_VoiceLogLatestPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_VoiceLogPageAround(benchmark::State& state) {
  DayLog& log = day_log();
  const VoiceLogRequest around{VoiceLogRequest::Kind::Around, "2025-01-31:50000", 0};
  for (auto _ : state) {
    auto page = page_voice_log(*log.data, around, 100);
    if (page["rows"].size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  report_day_bytes(state);
}
BENCHMARK(BM_VoiceLogPageAround)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_VoiceLogSearch(benchmark::State& state) {
  DayLog& log = day_log();
  const VoiceLogHits warm = search_voice_log(*log.data, kLogWord, 200);
  if (warm.total != kEntries / 100) state.SkipWithError("wrong count");
  for (auto _ : state) {
    auto hits = search_voice_log(*log.data, kLogWord, 200);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["matches"] = static_cast<double>(warm.total);
  report_day_bytes(state);
}
BENCHMARK(BM_VoiceLogSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GrepCountVoiceLog(benchmark::State& state) {
  DayLog& log = day_log();
  if (!grep_day_file(log, kLogWord)) state.SkipWithError("grep did not run");
  for (auto _ : state)
    grep_day_file(log, kLogWord);
  report_day_bytes(state);
}
BENCHMARK(BM_GrepCountVoiceLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// A copy of the day file in a data folder of its own, and a clock late on that day.
struct AppendLog {
  AppendLog() {
    const auto folder = root.path() / ".lumo" / "voice";
    std::filesystem::create_directories(folder);
    file = folder / "2025-01-31.jsonl";
    std::filesystem::copy_file(day_log().file, file);
    plain = root.path() / "plain.jsonl";
    std::filesystem::copy_file(day_log().file, plain);
    data = std::make_unique<platform::DataFolder>(root.path(), clock, base::Logger::standard());
  }
  testing::TempDir root;
  testing::FakeClock clock{kDayStart + 23 * 3'600'000};
  std::unique_ptr<platform::DataFolder> data;
  std::filesystem::path file;
  std::filesystem::path plain;
};

AppendLog& append_log() {
  static AppendLog made;
  return made;
}

constexpr const char* kSaid = "Please look at the tokenizer in the parser and make the tests pass";

static void BM_VoiceLogAppend(benchmark::State& state) {
  AppendLog& log = append_log();
  for (auto _ : state) {
    auto entry = platform::append_voice_log(*log.data, "user", kSaid, std::nullopt, std::nullopt);
    if (!entry || !entry->contains("k")) state.SkipWithError("no key");
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_VoiceLogAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_PlainAppendLine(benchmark::State& state) {
  AppendLog& log = append_log();
  const std::string line =
      fmt::format(R"({{"ts":{},"role":"user","text":"{}"}})", kDayStart + 23 * 3'600'000, kSaid) + "\n";
  for (auto _ : state) {
    std::FILE* out = std::fopen(log.plain.c_str(), "ab");
    if (!out) {
      state.SkipWithError("can't open the copy");
      break;
    }
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}
BENCHMARK(BM_PlainAppendLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_VoiceLogLatestPage", "BM_GrepCountVoiceLog", bench::time_at_most(2));
LUMO_COMPARE("BM_VoiceLogPageAround", "BM_GrepCountVoiceLog", bench::time_at_most(2));
LUMO_COMPARE("BM_VoiceLogSearch", "BM_GrepCountVoiceLog", bench::time_at_most(2));
LUMO_COMPARE("BM_VoiceLogAppend", "BM_PlainAppendLine", bench::time_at_most(5));

}  // namespace lumo::voice
