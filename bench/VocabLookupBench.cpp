// Spoken name matching against the vocabulary of a 20,000-file project (20,000 files, one
// exported function in each): each lookup of a spoken phrase ("user store dot ts", "fetch user
// handler") scores every file and symbol. Its peer is an exact hash lookup of the same names as
// written ("user-store.ts", "fetchUserHandler") in a table of the same vocabulary. Aims: p99 of
// one lookup under 5 ms, and at most 3 times the peer's time.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "voice/routing/ProjectVocabulary.h"
#include "voice/routing/VocabLookup.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumo::voice::routing {

namespace {

namespace fs = std::filesystem;

constexpr double kAimP99Ms = 5;
constexpr std::array<std::string_view, 20> kVerbs = {"fetch", "load",  "save",   "parse",  "render", "build", "check",
                                                     "find",  "make",  "update", "remove", "send",   "read",  "write",
                                                     "start", "stop",  "open",   "close",  "sort",   "merge"};
constexpr std::array<std::string_view, 25> kNouns = {
    "user",  "order",  "cart",    "item",   "price", "token", "session", "config", "report", "invoice",
    "email", "upload", "profile", "search", "media", "queue", "cache",   "layout", "route",  "theme",
    "chart", "badge",  "filter",  "tag",    "note"};
constexpr std::array<std::string_view, 40> kRoles = {
    "handler", "store",   "service", "client",  "view",    "model",    "helper",  "parser",  "loader", "writer",
    "reader",  "mapper",  "guard",   "adapter", "factory", "builder",  "panel",   "list",    "form",   "table",
    "widget",  "hook",    "worker",  "job",     "task",    "registry", "manager", "monitor", "router", "codec",
    "buffer",  "stream",  "socket",  "index",   "cursor",  "schema",   "record",  "batch",   "slot",   "probe"};

struct Name {
  std::string kebab;   // "fetch-user-handler"
  std::string camel;   // "fetchUserHandler"
  std::string spoken;  // "fetch user handler"
};

Name name_at(std::size_t i) {
  const std::string_view verb = kVerbs[i % kVerbs.size()];
  const std::string_view noun = kNouns[(i / kVerbs.size()) % kNouns.size()];
  const std::string_view role = kRoles[(i / (kVerbs.size() * kNouns.size())) % kRoles.size()];
  auto capital = [](std::string_view word) { return std::string(1, static_cast<char>(word[0] - 'a' + 'A')) + std::string(word.substr(1)); };
  return {fmt::format("{}-{}-{}", verb, noun, role), fmt::format("{}{}{}", verb, capital(noun), capital(role)),
          fmt::format("{} {} {}", verb, noun, role)};
}

struct VocabProject {
  testing::TempDir dir;
  fs::path folder = fs::canonical(dir.path()) / "project";
  workspace::GitRunner git{base::Clock::system(), base::Logger::standard()};
  ProjectVocabulary vocabulary{{git, base::Clock::system(), base::Logger::standard()}};
  // The spoken phrases and the exact names they stand for, files and symbols alternately.
  std::vector<std::string> spoken;
  std::vector<std::string> exact;
  // The peer's table: every file's final component and every symbol's name to its places.
  std::unordered_map<std::string, std::vector<std::size_t>> table;
  bool ready = false;

  VocabProject() {
    constexpr std::size_t kFiles = 20'000;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const Name name = name_at(i);
      const std::string path = fmt::format("src/area{:03}/{}.ts", i % 200, name.kebab);
      fs::create_directories(folder / fs::path(path).parent_path());
      testing::write_text(folder / path, fmt::format("export function {}(input) {{\n  return input;\n}}\n", name.camel));
      paths.push_back(path);
    }
    vocabulary.build_vocabulary(folder.string());
    vocabulary.read_entry(folder.string(), [&](const VocabEntry& entry) {
      for (std::size_t i = 0; i < entry.files.size(); ++i)
        table[fs::path(entry.files[i]).filename().string()].push_back(i);
      for (std::size_t i = 0; i < entry.symbols.size(); ++i) table[entry.symbols[i].name].push_back(kFiles + i);
      ready = entry.files.size() == kFiles && entry.symbols.size() == kFiles;
    });
    for (std::size_t i = 0; i < 200; ++i) {
      const Name name = name_at(i * 97 % kFiles);
      if (i % 2 == 0) {
        spoken.push_back(fmt::format("{} dot ts", name.spoken));
        exact.push_back(name.kebab + ".ts");
      } else {
        spoken.push_back(name.spoken);
        exact.push_back(name.camel);
      }
    }
  }
};

VocabProject& vocab_project() {
  static VocabProject made;
  return made;
}

double lookup_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Runs `one` for every query of the list, each timed; reports the p99 of one query.
template <class One>
void run_queries(benchmark::State& state, const char* name, const std::vector<std::string>& queries, One one,
                 bool aimed) {
  if (!vocab_project().ready) return state.SkipWithError("the project's vocabulary was not built");
  std::vector<double> each_ms;
  for (auto _ : state) {
    for (const std::string& query : queries) {
      const auto started = std::chrono::steady_clock::now();
      one(query);
      each_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  bench::report_figure(name, "p99 of one lookup", lookup_percentile(each_ms, 0.99), "ms",
                       aimed ? std::optional(bench::at_most(kAimP99Ms)) : std::nullopt,
                       aimed ? std::optional(bench::FigurePeer{"BM_VocabExactHash20000", "p99 of one lookup"})
                             : std::nullopt);
}

void BM_VocabSpokenLookup20000(benchmark::State& state) {
  std::size_t found = 0;
  run_queries(
      state, "BM_VocabSpokenLookup20000", vocab_project().spoken,
      [&](const std::string& query) {
        std::vector<Hit> hits = lookup_vocab_name(vocab_project().vocabulary, vocab_project().folder.string(), query, 5);
        found += !hits.empty();
        benchmark::DoNotOptimize(hits);
      },
      true);
  if (found != state.iterations() * vocab_project().spoken.size()) state.SkipWithError("a spoken name was not found");
}
BENCHMARK(BM_VocabSpokenLookup20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VocabExactHash20000(benchmark::State& state) {
  std::size_t found = 0;
  run_queries(
      state, "BM_VocabExactHash20000", vocab_project().exact,
      [&](const std::string& query) {
        const auto place = vocab_project().table.find(query);
        found += place != vocab_project().table.end();
        benchmark::DoNotOptimize(place);
      },
      false);
  if (found != state.iterations() * vocab_project().exact.size()) state.SkipWithError("an exact name was not found");
}
BENCHMARK(BM_VocabExactHash20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_VocabSpokenLookup20000", "BM_VocabExactHash20000", lumo::bench::time_at_most(3));

}  // namespace

}  // namespace lumo::voice::routing
