// How soon a question asked with the real helper's `lumo_ask` reaches the app's card store: the
// helper writes its request into the project's request folder, the folder's watcher (inotify,
// no polling) hands it to the request bridge, which makes the card. Measured from the helper's
// start, so the figure also holds the helper's own start-up and its write: an upper bound of the
// time from the request file's write to the card. The peer is the plain way from a new process's
// write to a reader waiting on the folder: `cp` started the same way writes a file of the
// request's size into a folder that a bare inotify loop watches, timed from its start to the
// loop seeing the file. Reported: the median of 50 of each, beside the aim (under 50 ms).
#include "ChildProcess.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "turn/RequestBridge.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kRuns = 50;
constexpr double kCardAimMs = 50.0;
constexpr const char* kCardFigure = "median from the helper's start to the card";
constexpr const char* kWriteSeenFigure = "median from the writer's start to the file seen";

class NoEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

class QuietSurface final : public AskSurface {
 public:
  Result<void> open_ask_window() override { return {}; }
  bool ask_window_exists() override { return true; }
  void hide_ask_window() override {}
  void broadcast(std::string_view, const records::JsonValue&) override {}
  void emit_to_ask_window(std::string_view, const records::JsonValue&) override {}
  void tell_voice(const std::optional<std::string>&, std::string_view) override {}
};

class NeverOwn final : public OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return false; }
};

void BM_LumoAskToCardStore(benchmark::State& state) {
  testing::TempDir home, project, tools;
  base::Logger& log = base::Logger::standard();
  platform::DataFolder data(home.path(), base::Clock::system(), log);
  const fs::path data_dir = *data.project_data_dir(project.path().string());
  const std::string sid = store::create_session(data, project.path().string(), "claude").id;
  fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_ask");
  NoEvents events;
  StoreChatFacts chats(data, nullptr, events);
  QuietSurface surface;
  AskState cards;
  QuestionFlow flow(cards, surface, chats, log);
  NeverOwn own;
  RequestBridge bridge(flow, chats, own, base::Clock::system(), log);
  WatchState watch(data, bridge, base::Clock::system().wall_now(), log);
  watch.activate_project_folder(project.path().string());
  const testing::EnvChanges env = {{"HOME", home.path().string()},
                                   {"LUMO_DIR", data_dir.string()},
                                   {"LUMO_SESSION_DIR", (data_dir / "sessions" / sid).string()}};
  const std::string questions =
      Json{{"questions", Json::array({Json{{"question", "Go on?"}, {"options", Json::array({Json{{"label", "Yes"}}})}}})}}.dump();

  std::vector<double> delays;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      const auto started = std::chrono::steady_clock::now();
      testing::ChildProcess tool(tools / "lumo_ask", {questions}, env);
      std::optional<CurrentCard> card;
      while (!(card = cards.current_card())) std::this_thread::yield();
      delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      Json answer = {{"ask_id", card->request.get()["ask_id"]},
                     {"answers", Json::array({Json{{"selected", Json::array({"Yes"})}}})}};
      (void)flow.ask_submit(records::JsonValue(std::move(answer)));
      (void)tool.wait();
    }
  }
  const double median = bench::median(delays);
  state.counters["median_ms"] = median;
  bench::report_figure("BM_LumoAskToCardStore", kCardFigure, median, "ms", bench::at_most(kCardAimMs),
                       bench::FigurePeer{"BM_PlainWriteSeenByInotify", kWriteSeenFigure});
}
BENCHMARK(BM_LumoAskToCardStore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainWriteSeenByInotify(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path source = dir / "request.json";
  std::ofstream(source) << Json{{"kind", "ask"}, {"questions", Json::array({Json{{"question", "Go on?"}}})}}.dump();
  const fs::path watched = dir / "req";
  fs::create_directories(watched);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, watched.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    return state.SkipWithError("no inotify watch");
  std::vector<double> delays;
  alignas(inotify_event) char events[4096];
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      const auto started = std::chrono::steady_clock::now();
      testing::ChildProcess writer("/bin/cp", {source.string(), (watched / fmt::format("{}.json", run)).string()});
      if (::read(watch, events, sizeof events) <= 0) return state.SkipWithError("the watch saw nothing");
      delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      (void)writer.wait();
    }
  }
  ::close(watch);
  bench::report_figure("BM_PlainWriteSeenByInotify", kWriteSeenFigure, bench::median(delays), "ms");
}
BENCHMARK(BM_PlainWriteSeenByInotify)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumo::turn
