// Spoken name matching against the vocabulary of a 20,000-file project (20,000 files, one
// exported function in each): each lookup of a spoken phrase ("user store dot ts", "fetch user
// handler") scores every file and symbol. Its peer does the same work the plain way: every
// name's words, worked out beforehand as the vocabulary does, scored against the phrase's words by
// their edit distance (the textbook table of two rows), the five best kept. Aims: p99 of one
// lookup under 5 ms, and at most 3 times the peer's time. Beside them, without an aim, an exact
// hash lookup of the names as written ("user-store.ts", "fetchUserHandler"): the floor of a
// lookup that does not score.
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
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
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

// A name or a phrase as lowercase words between single blanks: camel case, "-", "_", "." and the
// spoken "dot" split it.
std::string plain_words(std::string_view text) {
  std::string words;
  bool gap = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (!letter) {
      gap = true;
      continue;
    }
    if ((gap || upper) && !words.empty()) words += ' ';
    gap = false;
    words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string without_dot;
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    const std::string_view word(words.data() + at, end - at);
    if (word != "dot") {
      if (!without_dot.empty()) without_dot += ' ';
      without_dot += word;
    }
    at = end + 1;
  }
  return without_dot;
}

// The edit distance of two texts, by the table of two rows.
std::size_t edit_distance(std::string_view a, std::string_view b, std::vector<std::size_t>& row) {
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct VocabProject {
  testing::TempDir dir;
  fs::path folder = fs::canonical(dir.path()) / "project";
  workspace::GitRunner git{base::Clock::system(), base::Logger::standard()};
  ProjectVocabulary vocabulary{{git, base::Clock::system(), base::Logger::standard()}};
  // The spoken phrases and the exact names they stand for, files and symbols alternately.
  std::vector<std::string> spoken;
  std::vector<std::string> exact;
  // The exact lookup's table: every file's final component and every symbol's name to its places.
  std::unordered_map<std::string, std::vector<std::size_t>> table;
  // The plain peer's names: every file's final component and every symbol's name as its words.
  std::vector<std::string> name_words;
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
      for (std::size_t i = 0; i < entry.files.size(); ++i) {
        table[fs::path(entry.files[i]).filename().string()].push_back(i);
        name_words.push_back(plain_words(fs::path(entry.files[i]).filename().string()));
      }
      for (std::size_t i = 0; i < entry.symbols.size(); ++i) {
        table[entry.symbols[i].name].push_back(kFiles + i);
        name_words.push_back(plain_words(entry.symbols[i].name));
      }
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
  bench::report_figure(
      name, "p99 of one lookup", lookup_percentile(each_ms, 0.99), "ms",
      aimed ? std::optional(bench::at_most(kAimP99Ms)) : std::nullopt,
      aimed ? std::optional(bench::FigurePeer{"BM_VocabPlainEditDistance20000", "p99 of one lookup"})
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

void BM_VocabPlainEditDistance20000(benchmark::State& state) {
  std::size_t found = 0;
  std::vector<std::size_t> row;
  run_queries(
      state, "BM_VocabPlainEditDistance20000", vocab_project().spoken,
      [&](const std::string& query) {
        const std::string words = plain_words(query);
        // The five best scores of 0 to 100 (100 less the share of the longer text changed).
        std::array<std::pair<std::uint32_t, std::size_t>, 5> best{};
        const std::vector<std::string>& names = vocab_project().name_words;
        for (std::size_t i = 0; i < names.size(); ++i) {
          const std::size_t longer = std::max(words.size(), names[i].size());
          if (longer == 0) continue;
          const std::size_t changed = edit_distance(words, names[i], row);
          const auto score =
              static_cast<std::uint32_t>(100 - std::min<std::size_t>(100, changed * 100 / longer));
          if (score < 60 || score <= best.back().first) continue;
          best.back() = {score, i};
          std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        }
        found += best.front().first == 100;
        benchmark::DoNotOptimize(best);
      },
      false);
  if (found != state.iterations() * vocab_project().spoken.size())
    state.SkipWithError("a spoken name was not found");
}
BENCHMARK(BM_VocabPlainEditDistance20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_VocabSpokenLookup20000", "BM_VocabPlainEditDistance20000", lumo::bench::time_at_most(3));

}  // namespace

}  // namespace lumo::voice::routing
