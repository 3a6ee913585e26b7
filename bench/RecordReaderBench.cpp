// The chat record, the hottest record: parse and write of one full session.json, a list of 5,000
// read by the record reader against nlohmann's own DOM parse of the same bytes, and loading 5,000
// chat records from their files.
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/FileAccess.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"
#include "records/Session.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

static void BM_ParseSessionJson(benchmark::State& state) {
  std::string text = session_json_pretty(full_session(7));
  for (auto _ : state) {
    auto session = parse_session_json(text);
    if (!session) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(session);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSessionJson);

static void BM_WriteSessionJson(benchmark::State& state) {
  Session session = full_session(7);
  for (auto _ : state)
    benchmark::DoNotOptimize(session_json_pretty(session));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSessionJson);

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
  for (auto _ : state) {
    auto chats = read_json<std::vector<Session>>(session_list_text());
    if (!chats || chats->size() != 5000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(chats);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session_list_text().size()));
}
BENCHMARK(BM_SessionListRecordReader)->Unit(benchmark::kMillisecond);

static void BM_SessionListNlohmannDom(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::parse(session_list_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session_list_text().size()));
}
BENCHMARK(BM_SessionListNlohmannDom)->Unit(benchmark::kMillisecond);

// 5,000 chat folders, each with its session.json, read and parsed as the chat list does.
static void BM_Load5000ChatRecords(benchmark::State& state) {
  testing::TempDir root;
  for (int i = 0; i < 5000; ++i) {
    Session s = full_session(i);
    auto folder = root / s.id;
    std::filesystem::create_directories(folder);
    if (!platform::write_new_file(folder / "session.json", session_json_pretty(s)))
      state.SkipWithError("setup");
  }
  for (auto _ : state) {
    std::size_t loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      auto text = platform::read_file_retry(entry.path() / "session.json", base::Clock::system());
      if (read_chat_dir_entry(text, {})) ++loaded;
    }
    if (loaded != 5000) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_Load5000ChatRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace lumo::records
