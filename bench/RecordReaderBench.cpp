// The chat record, the hottest record: parse and write of one full session.json, a list of 5,000
// chats, and loading 5,000 chat records from their files. Peers: nlohmann's DOM parse (and dump)
// of the same bytes, and simdjson's parse of them, the floor: the list is to take at most five
// times simdjson's time.
#include "Peers.h"
#include "PlainReads.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/FileAccess.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"
#include "records/Session.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <filesystem>

namespace lumo::records {

static Session full_session(int i) {
  Session s;
  s.id = "2f0c6a3e-9b1d-4c52-8f6e-" + std::to_string(100000000000 + i);
  s.folder = "/home/me/projects/some-project";
  s.workspace_id = "ws-" + std::to_string(i);
  s.harness = "claude";
  s.model = "sonnet";
  s.provider = "anthropic";
  s.harness_session_id = "a1b2c3d4-" + std::to_string(i);
  s.title = "Fix the flaky test in the parser module, number " + std::to_string(i);
  s.title_source = "generated";
  s.account = "work";
  s.effort = "high";
  s.about = "Working through the parser's error paths";
  s.context = Context{51234, 200000, 1700000600000};
  s.compacted = Compacted{150000, 40000, 1700000550000};
  s.last_activity = 1700000500000 + i;
  s.say = "The tests pass now.";
  s.say_at = 1700000500100;
  s.ended_at = 1700000500200;
  s.cost_usd = 0.0123 * i;
  s.cost_reported = 0.01 * i;
  s.prior_agent_ids = {"a1b2c3", "d4e5f6"};
  s.msg_count = 12;
  s.created = 1700000000000 + i;
  s.updated = 1700000500000 + i;
  return s;
}

static const std::string& session_text() {
  static const std::string text = session_json_pretty(full_session(7));
  return text;
}

static void BM_ParseSessionJson(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    auto session = parse_session_json(text);
    if (!session) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(session);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSessionJson);

static void BM_ParseSessionJsonNlohmann(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSessionJsonNlohmann);

static void BM_ParseSessionJsonSimdjson(benchmark::State& state) {
  const simdjson::padded_string text(session_text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSessionJsonSimdjson);

LUMO_COMPARE("BM_ParseSessionJson", "BM_ParseSessionJsonNlohmann");
LUMO_COMPARE("BM_ParseSessionJson", "BM_ParseSessionJsonSimdjson");

static void BM_WriteSessionJson(benchmark::State& state) {
  Session session = full_session(7);
  for (auto _ : state)
    benchmark::DoNotOptimize(session_json_pretty(session));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSessionJson);

// nlohmann's dump of the same record as a value tree, indented as the file is.
static void BM_WriteSessionJsonNlohmann(benchmark::State& state) {
  const nlohmann::ordered_json value = session_to_value(full_session(7));
  for (auto _ : state)
    benchmark::DoNotOptimize(value.dump(2));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSessionJsonNlohmann);

LUMO_COMPARE("BM_WriteSessionJson", "BM_WriteSessionJsonNlohmann");

static const std::string& session_list_text() {
  static const std::string text = [] {
    std::vector<Session> list;
    for (int i = 0; i < 5000; ++i)
      list.push_back(full_session(i));
    return to_json_text(list, JsonStyle::Pretty);
  }();
  return text;
}

static void BM_SessionListRecordReader(benchmark::State& state) {
  const std::string& text = session_list_text();
  for (auto _ : state) {
    auto chats = read_json<std::vector<Session>>(text);
    if (!chats || chats->size() != 5000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(chats);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SessionListRecordReader)->Unit(benchmark::kMillisecond);

static void BM_SessionListNlohmannDom(benchmark::State& state) {
  const std::string& text = session_list_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SessionListNlohmannDom)->Unit(benchmark::kMillisecond);

// simdjson's DOM parse of the same bytes with a parser kept across calls, as simdjson advises:
// its tape only, no records.
static void BM_SessionListSimdjson(benchmark::State& state) {
  const simdjson::padded_string text(session_list_text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SessionListSimdjson)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_SessionListRecordReader", "BM_SessionListSimdjson", bench::time_at_most(5));
LUMO_COMPARE("BM_SessionListRecordReader", "BM_SessionListNlohmannDom");

// 5,000 chat folders, each with its session.json, made once for all runs.
struct ChatFolders {
  ChatFolders() {
    for (int i = 0; i < 5000; ++i) {
      Session s = full_session(i);
      auto folder = root / s.id;
      std::filesystem::create_directories(folder);
      (void)platform::write_new_file(folder / "session.json", session_json_pretty(s));
    }
  }
  testing::TempDir root;
};

static const testing::TempDir& chat_folders() {
  static const ChatFolders folders;
  return folders.root;
}

// The folders listed, and each session.json read and parsed as the chat list does.
static void BM_Load5000ChatRecords(benchmark::State& state) {
  const auto& root = chat_folders();
  for (auto _ : state) {
    std::size_t loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      auto text = platform::read_file_retry(entry.path() / "session.json", base::Clock::system());
      if (read_chat_dir_entry(text, entry.path().filename().string(), {})) ++loaded;
    }
    if (loaded != 5000) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_Load5000ChatRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same folders, each file read whole with fread and parsed by nlohmann's DOM.
static void BM_Load5000ChatFilesNlohmann(benchmark::State& state) {
  const auto& root = chat_folders();
  for (auto _ : state) {
    if (bench::read_chat_files_nlohmann(root.path()) != 5000) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_Load5000ChatFilesNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_Load5000ChatRecords", "BM_Load5000ChatFilesNlohmann");

}  // namespace lumo::records
