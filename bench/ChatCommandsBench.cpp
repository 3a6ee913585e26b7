// The chat commands the hub polls, over the real bridge: the chat list of a project with 5,000
// chats on its second and later calls (the aim is a p99 under 11 ms, a third of the notch's 33 ms
// poll) beside a bare round trip of the same bridge, and the newest page of a 500 MB transcript
// beside that of a 5 MB one (the aim: within 1.5 times), since a page reads only its own stretch.
#include "../tests/commands/StandInServices.h"
#include "BridgeClient.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/AllCommands.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "shell/Shell.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace lumo;
namespace fs = std::filesystem;

class SilentLogger final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

// A headless shell with every command, over a data folder in a temporary home.
struct ChatShell {
  SilentLogger log;
  testing::TempDir home;
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<shell::Shell> shell;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  testing::StandInServices stand_ins{data, git, runtime, base::Clock::system(), log};
  std::optional<commands::CommandContext> context;
  std::optional<commands::CommandRegistry> registry;
  std::thread loop;
  std::unique_ptr<testing::BridgeSocket> page;
  std::uint64_t id = 0;

  ChatShell() {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    shell = std::move(*shell::create_headless_shell(options));
    context.emplace(stand_ins.context(*shell));
    registry.emplace(*context);
    commands::add_all_commands(*registry);
    shell->set_invoke_handler([this](shell::Invocation&& call) { return registry->invoke(std::move(call)); },
                              [this](std::string_view command) { return registry->invokes_anywhere(command); });
    loop = std::thread([this] { shell->run(); });
    page = testing::BridgeSocket::open(shell->port(), "/bridge?token=" + shell->token() + "&label=hub");
    if (page) page->set_timeout(std::chrono::seconds(60));
  }
  ~ChatShell() {
    page.reset();
    shell->exit(0);
    loop.join();
    shell.reset();
  }

  // One call's round trip in microseconds; a negative value when no reply came.
  double round_trip(const std::string& command, const nlohmann::json& args) {
    const std::string frame =
        nlohmann::json{{"type", "invoke"}, {"id", ++id}, {"cmd", command}, {"args", args}}.dump();
    const auto start = std::chrono::steady_clock::now();
    page->send(frame);
    auto reply = page->receive();
    if (!reply || reply->find("\"ok\":true") == std::string::npos) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
};

double chat_percentile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// 200 calls after a first one; the time reported is the median, with p99 and max as counters.
void time_calls(benchmark::State& state, ChatShell& running, const std::string& command, const nlohmann::json& args) {
  if (!running.page || !running.page->is_open()) return state.SkipWithError("no bridge connection");
  if (running.round_trip(command, args) < 0) return state.SkipWithError("the first call failed");
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < 200; ++i) {
      const double one = running.round_trip(command, args);
      if (one < 0) return state.SkipWithError("a call failed");
      micros.push_back(one);
    }
    std::sort(micros.begin(), micros.end());
    state.SetIterationTime(chat_percentile(micros, 0.5) / 1e6);
  }
  state.counters["p50_us"] = chat_percentile(micros, 0.50);
  state.counters["p99_us"] = chat_percentile(micros, 0.99);
  state.counters["max_us"] = micros.back();
}

void BM_ChatList5000Chats(benchmark::State& state) {
  ChatShell running;
  const fs::path project = running.home.path() / "project";
  fs::create_directories(project);
  for (int i = 0; i < 5000; ++i) {
    records::Session chat = store::create_session(running.data, project.string(), "claude");
    chat.title = "Chat number " + std::to_string(i);
  }
  time_calls(state, running, "sessions_list", {{"folder", project.string()}});
  if (state.error_occurred()) return;
  lumo::bench::report_figure("BM_ChatList5000Chats", "p99 of a call", state.counters["p99_us"] / 1000, "ms",
                             lumo::bench::at_most(11));
}
BENCHMARK(BM_ChatList5000Chats)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: a command the dispatcher answers at once, over the same bridge.
void BM_BareBridgeRoundTrip(benchmark::State& state) {
  ChatShell running;
  time_calls(state, running, "js_log", {{"line", "poll"}});
  if (state.error_occurred()) return;
  lumo::bench::report_figure("BM_BareBridgeRoundTrip", "p99 of a call", state.counters["p99_us"] / 1000, "ms");
}
BENCHMARK(BM_BareBridgeRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A chat whose transcript holds about `megabytes` MB of 1 KB lines; removed with the temp home.
std::string chat_with_transcript(ChatShell& running, const fs::path& project, std::size_t megabytes) {
  records::Session chat = store::create_session(running.data, project.string(), "claude");
  const auto folder = store::session_dir(running.data, project.string(), chat.id);
  std::ofstream out(*folder / "transcript.jsonl", std::ios::binary);
  const std::string filler(900, 'x');
  const std::size_t lines = megabytes * 1024;
  for (std::size_t i = 0; i < lines; ++i)
    out << R"({"kind":")" << (i % 2 ? "agent" : "user") << R"(","text":")" << filler << R"(","ts":)" << i
        << "}\n";
  return chat.id;
}

void BM_TranscriptPage(benchmark::State& state) {
  ChatShell running;
  const fs::path project = running.home.path() / "project";
  fs::create_directories(project);
  const std::string sid = chat_with_transcript(running, project, static_cast<std::size_t>(state.range(0)));
  time_calls(state, running, "transcript_page", {{"folder", project.string()}, {"sessionId", sid}, {"gen", 0}});
}
BENCHMARK(BM_TranscriptPage)->Arg(5)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LUMO_COMPARE("BM_ChatList5000Chats", "BM_BareBridgeRoundTrip");
LUMO_COMPARE("BM_TranscriptPage/500", "BM_TranscriptPage/5", lumo::bench::time_at_most(1.5));
