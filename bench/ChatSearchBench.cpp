// Chat search over a full budget of transcripts: 128 chats of one project in a temporary home,
// each transcript about 500 KB of user, agent, command and tool lines (64 MB in all, just under
// the search's budget), searched for a word that about one line in a hundred holds, and for one
// that is nowhere. The same files are counted with `grep -c -i <word>` as the yardstick (which
// reads every byte of them, as the search does): the search should take at most three times as
// long.
#include "PeerProgram.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatSearch.h"
#include "store/ChatStore.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumo::store {

namespace {

constexpr int kChats = 128;
constexpr std::uint64_t kTranscriptBytes = 500'000;
constexpr const char* kWord = "tokenizer";

struct Corpus {
  Corpus() {
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "project");
    data = std::make_unique<platform::DataFolder>(root / "home", base::Clock::system(),
                                                  base::Logger::standard());
    const std::string folder = (root / "project").string();
    projects.push_back({folder, "project"});
    std::uint64_t n = 0;
    for (int c = 0; c < kChats; ++c) {
      records::Session s;
      s.id = fmt::format("6e1f0b7a-3c2d-4e5f-9a8b-{:012}", c);
      s.folder = folder;
      s.harness = c % 2 ? "claude" : "codex";
      s.title = fmt::format("Speed up the build, part {}", c);
      s.created = 1700000000000 + c;
      s.updated = 1700000500000 + c;
      save_session(*data, folder, s);
      auto file = *session_dir(*data, folder, s.id) / "transcript.jsonl";
      std::string bytes;
      while (bytes.size() < kTranscriptBytes) {
        ++n;
        // One line in a hundred names the word, in varying letter case; one in seven has text
        // outside ASCII, as agents' replies often do.
        const char* word = n % 100 == 0 ? (n % 300 == 0 ? "Tokenizer" : "tokenizer") : "lexer";
        const char* extra = n % 7 == 0 ? " \u2014 caf\u00e9 \u2713" : "";
        switch (n % 4) {
          case 0:
            bytes += fmt::format(
                R"({{"kind":"user","text":"Please look at the {} in src/parser/Lexer.cpp:{} and make the tests pass{}","ts":{}}})",
                word, n % 900, extra, 1700000000000 + n);
            break;
          case 1:
            bytes += fmt::format(
                R"({{"kind":"agent","text":"I changed the {} so that it keeps the position of each token; the build and all {} tests pass now.{}","ts":{}}})",
                word, n % 300, extra, 1700000000000 + n);
            break;
          case 2:
            bytes += fmt::format(R"({{"kind":"command","text":"/review the {} changes{}","ts":{}}})", word,
                                 extra, 1700000000000 + n);
            break;
          default:
            bytes += fmt::format(
                R"({{"kind":"tool","name":"Bash","text":"ctest -R {}","output":"100% tests passed, 0 tests failed out of {}\nTotal Test time (real) = 1.{} sec","ts":{}}})",
                word, n % 400, n % 10, 1700000000000 + n);
            break;
        }
        bytes += '\n';
      }
      std::FILE* out = std::fopen(file.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      files.push_back(file.string());
    }
  }
  testing::TempDir root;
  std::unique_ptr<platform::DataFolder> data;
  std::vector<SearchProject> projects;
  std::vector<std::string> files;
};

Corpus& corpus() {
  static Corpus made;
  return made;
}

// Runs `grep -c -i <word>` over the transcripts; false when it could not. Its counts go to a file
// of the corpus: GNU grep stops reading a file at its first match when its output is /dev/null,
// which would leave the peer all but the first line of each file to skip.
bool run_grep(const Corpus& c, const char* word) {
  std::vector<std::string> args = {"grep", "-c", "-i", word};
  args.insert(args.end(), c.files.begin(), c.files.end());
  const auto code = bench::run_peer_program(std::move(args), c.root / "grep-counts.txt");
  return code && *code <= 1;
}

constexpr const char* kMissingWord = "nowhere-to-be-found";

void report_search_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChats *
                          static_cast<std::int64_t>(kTranscriptBytes));
}

}  // namespace

// Both read from the page cache: each benchmark reads the files once before it is timed.
static void BM_SearchChats(benchmark::State& state) {
  Corpus& c = corpus();
  auto warm = search_chats(*c.data, c.projects, kWord, 200);
  for (auto _ : state) {
    auto result = search_chats(*c.data, c.projects, kWord, 200);
    benchmark::DoNotOptimize(result);
  }
  state.counters["messages"] = static_cast<double>(warm.total_messages);
  report_search_bytes(state);
}
BENCHMARK(BM_SearchChats)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GrepCount(benchmark::State& state) {
  Corpus& c = corpus();
  if (!run_grep(c, kWord)) state.SkipWithError("grep did not run");
  for (auto _ : state)
    run_grep(c, kWord);
  report_search_bytes(state);
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_SearchChats", "BM_GrepCount", bench::time_at_most(3));

// A word that is nowhere: the scan alone, without entries to parse.
static void BM_SearchChatsNoMatch(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    auto result = search_chats(*c.data, c.projects, kMissingWord, 200);
    if (result.total_messages != 0) state.SkipWithError("unexpected match");
    benchmark::DoNotOptimize(result);
  }
  report_search_bytes(state);
}
BENCHMARK(BM_SearchChatsNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GrepCountNoMatch(benchmark::State& state) {
  Corpus& c = corpus();
  if (!run_grep(c, kMissingWord)) state.SkipWithError("grep did not run");
  for (auto _ : state)
    run_grep(c, kMissingWord);
  report_search_bytes(state);
}
BENCHMARK(BM_GrepCountNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_SearchChatsNoMatch", "BM_GrepCountNoMatch", bench::time_at_most(3));

}  // namespace lumo::store
