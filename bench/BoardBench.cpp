// The tasks board over 50 projects of 100 chats each (5,000 chats, every one active in the last
// hours, each with a task list of six steps and a short transcript), beside the plainest read of
// the same 5,000 task lists: each `tasks.json` read whole and parsed by simdjson. The board reads
// the chats through a chat list cache that has listed every project once, as the app's has after
// its first listing (the hub lists a project's chats when it opens): each pass then reads again
// only the records whose file changed.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "chains/TasksBoard.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumo::chains {

namespace {

constexpr int kBoardProjects = 50;
constexpr int kBoardChatsPerProject = 100;

struct BoardHome {
  testing::TempDir home;
  std::unique_ptr<platform::DataFolder> data;
  std::vector<std::filesystem::path> task_files;
};

void fill_board_home(BoardHome& h) {
  h.data = std::make_unique<platform::DataFolder>(h.home.path(), base::Clock::system(), base::Logger::standard());
  const std::uint64_t now = base::Clock::system().now_unix_ms();
  nlohmann::ordered_json projects = nlohmann::ordered_json::array();
  for (int p = 0; p < kBoardProjects; ++p) {
    const std::filesystem::path folder = h.home.path() / fmt::format("project-{}", p);
    std::filesystem::create_directories(folder);
    projects.push_back({{"folder", folder.string()}, {"name", fmt::format("project-{}", p)}});
    for (int c = 0; c < kBoardChatsPerProject; ++c) {
      records::Session chat;
      chat.id = fmt::format("chat-{}-{}", p, c);
      chat.folder = folder.string();
      chat.harness = c % 2 ? "codex" : "claude";
      chat.title = fmt::format("Fix the parser, part {}", c);
      chat.status = c % 5 == 0 ? "running" : "idle";
      chat.updated = now - static_cast<std::uint64_t>(c) * 60'000;
      chat.created = chat.updated;
      store::save_session(*h.data, chat.folder, chat);
      std::vector<nlohmann::ordered_json> tasks;
      for (int t = 0; t < 6; ++t)
        tasks.push_back({{"id", fmt::format("step-{}", t)},
                         {"title", fmt::format("Step {} of the plan for chat {}", t, c)},
                         {"status", t < 3 ? "done" : (t == 3 ? "ongoing" : "pending")}});
      store::save_chat_tasks(*h.data, chat.folder, chat.id, std::move(tasks));
      for (int e = 0; e < 4; ++e)
        store::append_transcript_entry(*h.data, chat.folder, std::string_view(chat.id),
                                       nlohmann::ordered_json{{"kind", e % 2 ? "agent" : "user"},
                                                              {"text", "A few words about the change."}});
      h.task_files.push_back(*store::chat_folder_path(*h.data, chat.folder, chat.id) / "tasks.json");
    }
  }
  std::ofstream(*h.data->config_file_path()) << nlohmann::ordered_json{{"recent_projects", projects}}.dump();
}

const BoardHome& board_home() {
  static BoardHome made;
  static const bool filled = (fill_board_home(made), true);
  (void)filled;
  return made;
}

}  // namespace

static void BM_Board5000Chats(benchmark::State& state) {
  const BoardHome& h = board_home();
  store::SessionListCache chat_lists;
  (void)build_board_rows(*h.data, chat_lists, std::nullopt, HiddenRows::Include);
  for (auto _ : state) {
    auto board = build_board_rows(*h.data, chat_lists, std::nullopt, HiddenRows::Include);
    if (board.size() != kBoardProjects) state.SkipWithError("the board lost projects");
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_Board5000Chats)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Read5000TaskListsSimdjson(benchmark::State& state) {
  const BoardHome& h = board_home();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    std::size_t items = 0;
    for (const std::filesystem::path& file : h.task_files) {
      simdjson::padded_string text;
      if (simdjson::padded_string::load(file.string()).get(text) != simdjson::SUCCESS) continue;
      simdjson::dom::array list;
      if (parser.parse(text).get_array().get(list) != simdjson::SUCCESS) continue;
      for (simdjson::dom::element item : list) {
        std::string_view title;
        if (item["title"].get_string().get(title) == simdjson::SUCCESS) items += !title.empty();
      }
    }
    if (items != h.task_files.size() * 6) state.SkipWithError("short task lists");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_Read5000TaskListsSimdjson)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_Board5000Chats", "BM_Read5000TaskListsSimdjson", lumo::bench::time_at_most(3));

}  // namespace lumo::chains
