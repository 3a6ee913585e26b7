// The one voice's router cards of 200 chats (four projects of 50, each chat with a title, an about
// line, a task list and a transcript of 20 exchanges) beside the plainest read of the same chats'
// files: each chat's session.json, tasks.json and transcript.jsonl read whole with fread and
// parsed by nlohmann, line by line for the transcript. Aim: at most three times the plain read.
#include "CaptureLogger.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "voice/routing/RouterChatSummary.h"
#include "voice/routing/TalkChat.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::voice::routing {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The product of these two, 4 * 50 = 200, is also written out in the benchmark names and in the
// byte floor of BM_RouterCards200, so a change here has to be carried there by hand.
constexpr int kProjects = 4;
constexpr int kChatsPerProject = 50;
// An exchange is two transcript lines, one from the user and one from the agent, so a chat has 40.
constexpr int kExchanges = 20;

// Member order matters: data is built from home and log, and git from log, so those two come first
// and are destroyed last. The constructor fills candidates and folders in the same chat order, one
// entry per chat.
struct Chats {
  testing::TempDir home;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  std::vector<RouteCandidate> candidates;
  std::vector<fs::path> folders;

  Chats() {
    const std::uint64_t now = base::Clock::system().now_unix_ms();
    std::vector<snapshot::RouteCandidate> described;
    std::vector<std::uint64_t> activity;
    for (int p = 0; p < kProjects; ++p) {
      const snapshot::RouteProject project{"project" + std::to_string(p),
                                           (home / "work" / ("project" + std::to_string(p))).string()};
      fs::create_directories(project.folder);
      for (int c = 0; c < kChatsPerProject; ++c) {
        records::Session chat = store::create_session(data, project.folder, "claude");
        chat.title = "Chat " + std::to_string(c) + " of the " + project.name + " work";
        chat.about = "what chat " + std::to_string(c) + " is about, in a sentence of some length";
        // Chat 0 was active one minute ago and chat 49 fifty minutes ago; the four projects repeat
        // the same times.
        chat.last_activity = now - 60'000 * static_cast<std::uint64_t>(c + 1);
        store::save_session(data, project.folder, chat);
        const fs::path folder = *store::session_dir(data, project.folder, chat.id);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The third task has no status on purpose of variety in the records read.
        std::ofstream(folder / "tasks.json")
            << Json::array({Json{{"title", "Plan it"}, {"status", "done"}}, Json{{"title", "Build it"}, {"status", "in_progress"}},
                            Json{{"title", "Test it"}}})
                   .dump();
        std::ofstream transcript(folder / "transcript.jsonl");
        for (int e = 0; e < kExchanges; ++e) {
          transcript << Json{{"kind", "user"}, {"text", "request " + std::to_string(e) + std::string(200, 'r')}, {"ts", now}}.dump()
                     << "\n"
                     << Json{{"kind", "agent"}, {"text", "reply " + std::to_string(e) + std::string(800, 'a')}, {"ts", now}}.dump()
                     << "\n";
        }
        described.push_back(snapshot::describe_route_candidate(data, project, chat));
        activity.push_back(*chat.last_activity);
        folders.push_back(folder);
      }
    }
    // Labels are made once every chat is described, since they have to be unique over the whole
    // list; names[i] belongs to described[i].
    const std::vector<std::string> names = unique_chat_labels(described);
    for (std::size_t i = 0; i < described.size(); ++i)
      candidates.push_back({names[i], described[i], activity[i], live::RouterChat::Reason::Recent});
  }
};

// Built on the first call and then shared by both benchmarks, which call it before their timed
// loops, so writing the 200 chats is not measured.
Chats& chats() {
  static Chats made;
  return made;
}

// A file that can't be opened gives an empty string, which parses to neither object nor array and
// so shows up as a short count in the plain read.
std::string read_whole(const fs::path& path) {
  std::string text;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return text;
  char buffer[16384];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

void BM_RouterCards200(benchmark::State& state) {
  Chats& all = chats();
  // Taken once, so every iteration summarises the chats at the same age.
  const std::uint64_t now = base::Clock::system().now_unix_ms();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const RouteCandidate& candidate : all.candidates) bytes += router_chat_summary(all.data, all.git, candidate, now).size();
    benchmark::DoNotOptimize(bytes);
  }
  // The total is of the last pass alone. 200 * 1000 bytes asks for an average of 1,000 per card,
  // more than a title, an about line and three tasks fill.
  if (bytes < 200 * 1000) state.SkipWithError("the cards are missing their exchanges");
}
BENCHMARK(BM_RouterCards200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain read of the same records: every file the cards come from, parsed and nothing more.
void BM_PlainChatRecordReads200(benchmark::State& state) {
  Chats& all = chats();
  std::size_t read = 0;
  for (auto _ : state) {
    read = 0;
    for (const fs::path& folder : all.folders) {
      // With exceptions off, bad JSON yields a discarded value that fails the type check instead
      // of throwing.
      if (nlohmann::json::parse(read_whole(folder / "session.json"), nullptr, false).is_object()) ++read;
      if (nlohmann::json::parse(read_whole(folder / "tasks.json"), nullptr, false).is_array()) ++read;
      const std::string transcript = read_whole(folder / "transcript.jsonl");
      for (std::size_t start = 0; start < transcript.size();) {
        std::size_t end = transcript.find('\n', start);
        // A last line without a newline still counts; start then becomes size + 1 and ends the
        // loop.
        if (end == std::string::npos) end = transcript.size();
        if (nlohmann::json::parse(transcript.substr(start, end - start), nullptr, false).is_object()) ++read;
        start = end + 1;
      }
    }
    benchmark::DoNotOptimize(read);
  }
  // For 200 chats this is 200 * (2 + 40) = 8,400 parsed records: two whole files and 40 transcript
  // lines each.
  if (read != all.folders.size() * (2 + 2 * kExchanges)) state.SkipWithError("the plain read missed files");
}
BENCHMARK(BM_PlainChatRecordReads200)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_RouterCards200", "BM_PlainChatRecordReads200", bench::time_at_most(3));

}  // namespace

}  // namespace lumo::voice::routing
