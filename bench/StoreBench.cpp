// The chat store's readers as transcripts grow: a page of 100 rows at the end and in the middle of
// a 5 MB and of a 500 MB transcript (the page readers seek, so the two sizes should cost the
// same), following a growing transcript, and listing the 5,000 chats of one project. The large
// files live in a temporary folder that is removed when the program ends.
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/TranscriptPages.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace lumo::store {

namespace {

testing::TempDir& temp_folder() {
  static testing::TempDir folder;
  return folder;
}

// A transcript of about `bytes` bytes of agent and user entries of a few hundred bytes each, and
// the offset of the line nearest its middle.
struct Transcript {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t middle = 0;
};

const Transcript& transcript_of(std::uint64_t bytes) {
  static std::map<std::uint64_t, Transcript> made;
  auto found = made.find(bytes);
  if (found != made.end()) return found->second;
  Transcript t;
  t.path = temp_folder() / fmt::format("transcript-{}.jsonl", bytes);
  std::FILE* out = std::fopen(t.path.c_str(), "wb");
  std::string block;
  for (std::uint64_t i = 0; t.size < bytes; ++i) {
    const bool user = i % 3 == 0;
    std::string line = fmt::format(
        R"({{"kind":"{}","text":"{} {} — some words about the change that was made in the parser and its tests, )"
        R"(with a path like src/parser/Lexer.cpp:{} and a short result.","ts":{}}})",
        user ? "user" : "agent", user ? "Please look at step" : "Done with step", i, i % 900,
        1700000000000 + i);
    line += '\n';
    if (t.middle == 0 && t.size >= bytes / 2) t.middle = t.size;
    t.size += line.size();
    block += line;
    if (block.size() > (4 << 20)) {
      std::fwrite(block.data(), 1, block.size(), out);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  return made.emplace(bytes, std::move(t)).first->second;
}

constexpr std::uint64_t kMB = 1'000'000;

}  // namespace

static void BM_TranscriptPageAtEnd(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, std::nullopt, std::nullopt, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageAtEnd)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_TranscriptPageInMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, t.middle, std::nullopt, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageInMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_TranscriptPageForwardFromMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, std::nullopt, t.middle, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageForwardFromMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

namespace {

// One project with 5,000 chats; each has a small transcript for the following reads.
struct Project {
  std::filesystem::path home;
  std::filesystem::path folder;
  std::unique_ptr<platform::DataFolder> data;
};

Project& project_of_5000_chats() {
  static Project project = [] {
    Project p;
    p.home = temp_folder() / "home";
    p.folder = temp_folder() / "project";
    std::filesystem::create_directories(p.home);
    std::filesystem::create_directories(p.folder);
    p.data = std::make_unique<platform::DataFolder>(p.home, base::Clock::system(), base::Logger::standard());
    for (int i = 0; i < 5000; ++i) {
      records::Session s;
      s.id = fmt::format("2f0c6a3e-9b1d-4c52-8f6e-{:012}", i);
      s.folder = p.folder.string();
      s.harness = i % 2 ? "claude" : "codex";
      s.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
      s.model = "sonnet";
      s.harness_session_id = fmt::format("a1b2c3d4-{}", i);
      s.prior_agent_ids = {"a1b2c3", "d4e5f6"};
      s.msg_count = 12;
      s.created = 1700000000000 + i;
      s.updated = 1700000500000 + (i * 7919) % 5000;
      save_session(*p.data, s.folder, s);
    }
    return p;
  }();
  return project;
}

}  // namespace

static void BM_ListSessions5000(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const std::string folder = p.folder.string();
  for (auto _ : state) {
    auto list = list_sessions(*p.data, folder);
    if (list.size() != 5000) state.SkipWithError("chats missing");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ListSessions5000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_AppendAndFollowTranscript(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const std::string folder = p.folder.string();
  const std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-000000000007";
  auto since = read_transcript_since(*p.data, folder, sid, 0, 0);
  for (auto _ : state) {
    append_transcript_entry(*p.data, folder, sid,
                            nlohmann::ordered_json{{"kind", "agent"}, {"text", "A reply of a few words."}});
    since = read_transcript_since(*p.data, folder, sid, since.offset, since.gen);
    if (since.rows.size() != 1) state.SkipWithError("the new line was not seen");
  }
}
BENCHMARK(BM_AppendAndFollowTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace lumo::store
