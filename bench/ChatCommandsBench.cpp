// The chat commands the hub polls, over the real bridge: the chat list of a project with 5,000
// chats on its second and later calls (the aim is a p99 under 11 ms, a third of the notch's 33 ms
// poll) beside a bare round trip of the same bridge, and the newest page of a 500 MB transcript
// beside that of a 5 MB one (the aim: within 1.5 times), since a page reads only its own stretch.
// Then how long the event loop is held while the hub loads and is focused again over projects of
// 500, 5,000 and 50,000 chats (the aim: no command holds it over 16 ms, a frame), beside the
// same probe of a loop that only answers bare round trips, and the chat-list call the hub makes at
// each load and focus over the same projects (aim: a p99 under 11 ms).
#include "../tests/commands/StandInServices.h"
#include "BridgeClient.h"
#include "HubPageSizes.h"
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
#include "store/EventSink.h"
#include "store/SessionListCache.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"
#include "turn/StoreChatFacts.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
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
    shell->set_command_handler(*registry);
    loop = std::thread([this] { shell->run(); });
    connect();
  }
  // Opens the hub's page anew. A page that reads nothing for 5 minutes answers none of the
  // bridge's keep-alive pings and is closed, as a page that hangs is: a benchmark that makes a
  // large project (minutes on a loaded machine) connects again once it is made.
  void connect() {
    page.reset();
    page = testing::BridgeSocket::open(shell->port(), "/bridge?token=" + shell->token() + "&label=hub");
    if (page) page->set_timeout(std::chrono::seconds(60));
  }
  ~ChatShell() {
    page.reset();
    shell->exit(0);
    loop.join();
    shell.reset();
  }

  // One call's value, events that come before its reply passed over; none when it failed.
  std::optional<nlohmann::json> value_of(const std::string& command, const nlohmann::json& args) {
    const std::uint64_t call = ++id;
    page->send(nlohmann::json{{"type", "invoke"}, {"id", call}, {"cmd", command}, {"args", args}}.dump());
    while (auto text = page->receive()) {
      auto frame = nlohmann::json::parse(*text);
      if (frame["type"] != "reply" || frame["id"] != call) continue;
      if (frame["ok"] != true) return std::nullopt;
      return frame["value"];
    }
    return std::nullopt;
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

// A recent project of `count` chats, one of which a question card waits on.
struct HubProjects {
  fs::path project;
  std::string asking;
};

HubProjects hub_projects(ChatShell& running, int count) {
  HubProjects made{running.home.path() / "project", {}};
  fs::create_directories(made.project);
  const std::string folder = made.project.string();
  for (int i = 0; i < count; ++i) {
    records::Session chat;
    chat.id = "2f0c6a3e-9b1d-4c52-8f6e-" + fmt::format("{:012}", i);
    chat.folder = folder;
    chat.harness = i % 2 ? "claude" : "codex";
    chat.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
    chat.model = "sonnet";
    chat.harness_session_id = fmt::format("a1b2c3d4-{}", i);
    chat.workspace_id = i % 4 ? fmt::format("ws-{}", i % 20) : std::string("main");
    chat.created = 1700000000000 + static_cast<std::uint64_t>(i);
    chat.updated = 1700000500000 + static_cast<std::uint64_t>((i * 7919) % 5000);
    chat.last_sent = chat.updated;
    store::save_session(running.data, folder, chat);
    if (i == count / 2) made.asking = chat.id;
  }
  nlohmann::ordered_json recent = nlohmann::ordered_json::array();
  recent.push_back({{"folder", folder}, {"name", "project"}, {"last_used", 1}});
  // A settings file that can't be written leaves the hub without a project: the load then
  // fails and says so.
  (void)running.data.write_config_value("recent_projects", recent);
  return made;
}

using bench::kHubFirstPage;
using bench::kHubRestPage;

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

// The chat-list call the hub makes at each load and focus over a project of `range(0)` chats: the
// changes since the version its page holds, once the page holds the whole list. Aim: a p99 under
// 11 ms, as for the whole list.
void BM_ChatListPoll(benchmark::State& state) {
  ChatShell running;
  const HubProjects projects = hub_projects(running, static_cast<int>(state.range(0)));
  running.connect();
  if (!running.page || !running.page->is_open()) return state.SkipWithError("no bridge connection");
  const std::string folder = projects.project.string();
  // The page's first load: the first page, then the rest of the list as the hub takes it.
  nlohmann::json args = {{"folder", folder}, {"gen", 0}, {"since", 0}, {"limit", kHubFirstPage}};
  for (;;) {
    auto reply = running.value_of("sessions_changes", args);
    if (!reply) return state.SkipWithError("the chat list failed");
    args["gen"] = (*reply)["gen"];
    args["since"] = (*reply)["version"];
    auto more = reply->find("more");
    if (more == reply->end() || !more->is_string()) break;
    args["after"] = *more;
    args["limit"] = kHubRestPage;
  }
  args.erase("after");
  args.erase("limit");
  time_calls(state, running, "sessions_changes", args);
  if (state.error_occurred()) return;
  lumo::bench::report_figure(fmt::format("BM_ChatListPoll/{}", state.range(0)), "p99 of a call",
                             state.counters["p99_us"] / 1000, "ms", lumo::bench::at_most(11));
}
BENCHMARK(BM_ChatListPoll)->Arg(500)->Arg(5000)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

namespace {

// Measures how long the shell's event loop is held: a task is posted to the loop every
// millisecond, and the longest any waited between its post and its run is the longest the loop
// was busy with something else.
class LoopProbe {
 public:
  explicit LoopProbe(shell::Shell& shell) : m_shell(shell) {
    m_thread = std::thread([this] {
      while (!m_stop) {
        const auto posted = std::chrono::steady_clock::now();
        m_shell.post([this, posted] {
          const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
          std::lock_guard lock(m_mutex);
          m_longest = std::max(m_longest, waited);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~LoopProbe() { stop(); }
  // The longest wait in ms since the last call.
  double take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_longest, 0.0);
  }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  shell::Shell& m_shell;
  std::atomic<bool> m_stop = false;
  std::mutex m_mutex;
  double m_longest = 0;
  std::thread m_thread;
};

// The longest hold of the event loop while the hub loads (the commands it sends for its frame
// and its chat lists, in its order) and then is focused again after a chat changed. The time
// reported is that longest hold; the aim is a frame, 16 ms.
void BM_HubLoadHoldsTheLoop(benchmark::State& state) {
  ChatShell running;
  const HubProjects projects = hub_projects(running, static_cast<int>(state.range(0)));
  running.connect();
  if (!running.page || !running.page->is_open()) return state.SkipWithError("no bridge connection");
  const std::string folder = projects.project.string();
  testing::stand_in::DroppedEvents sink;
  turn::StoreChatFacts facts{running.data, nullptr, sink};
  testing::stand_in::QuietAsk window;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, window, facts, running.log};
  running.stand_ins.questions = &flow;
  running.stand_ins.rewire();
  (void)cards.add_card(cards.next_card_id(), projects.asking,
                       records::JsonValue(nlohmann::ordered_json{{"questions", nlohmann::ordered_json::array()}}), nullptr);
  LoopProbe probe(*running.shell);
  double longest = 0;
  std::uint64_t gen = 0, version = 0;
  // One call's value, events that come before its reply passed over; none when it failed, which
  // `failed` then names.
  std::string failed;
  auto call = [&](const std::string& command, const nlohmann::json& args) -> std::optional<nlohmann::json> {
    const std::uint64_t id = ++running.id;
    running.page->send(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto text = running.page->receive()) {
      auto frame = nlohmann::json::parse(*text);
      if (frame["type"] != "reply" || frame["id"] != id) continue;
      if (frame["ok"] != true) {
        failed = command + ": " + frame.value("error", std::string());
        return std::nullopt;
      }
      return frame["value"];
    }
    failed = command + ": no reply";
    return std::nullopt;
  };
  auto load = [&]() -> bool {
    for (const char* command : {"lumo_active", "session_active", "projects_recent"})
      if (!call(command, nlohmann::json::object())) return false;
    if (!call("attention_list", {{"folders", {folder}}})) return false;
    if (!call("workspaces_list", {{"folder", folder}})) return false;
    nlohmann::json list_args = {{"folder", folder}, {"gen", gen}, {"since", version}};
    if (gen == 0) list_args["limit"] = kHubFirstPage;
    auto changes = call("sessions_changes", list_args);
    if (!changes) return false;
    gen = (*changes)["gen"].get<std::uint64_t>();
    version = (*changes)["version"].get<std::uint64_t>();
    if (!call("project_vcs", {{"folder", folder}})) return false;
    // The rest of a list that came as a first page, page after page, as the hub takes it.
    for (auto more = changes->find("more"); more != changes->end() && more->is_string();
         more = changes->find("more")) {
      changes = call("sessions_changes", {{"folder", folder}, {"gen", gen}, {"since", version}, {"after", *more},
                                          {"limit", kHubRestPage}});
      if (!changes) return false;
      gen = (*changes)["gen"].get<std::uint64_t>();
      version = (*changes)["version"].get<std::uint64_t>();
    }
    return true;
  };
  for (auto _ : state) {
    (void)probe.take();
    // The start's load, then a focus after a chat changed behind the hub's back.
    if (!load()) return state.SkipWithError(("the load failed: " + failed).c_str());
    records::Session changed = *store::load_session(running.data, folder, projects.asking);
    changed.title = "Changed";
    store::save_session(running.data, folder, changed);
    if (!load()) return state.SkipWithError(("the focus failed: " + failed).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    longest = probe.take();
    state.SetIterationTime(longest / 1e3);
  }
  state.counters["longest_hold_ms"] = longest;
  state.SetLabel(fmt::format("aim: at most 16 ms: {}", longest <= 16 ? "met" : "NOT MET"));
}
BENCHMARK(BM_HubLoadHoldsTheLoop)->Arg(500)->Arg(5000)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: the same probe while the loop answers only bare round trips.
void BM_IdleLoopHold(benchmark::State& state) {
  ChatShell running;
  if (!running.page || !running.page->is_open()) return state.SkipWithError("no bridge connection");
  LoopProbe probe(*running.shell);
  for (auto _ : state) {
    (void)probe.take();
    for (int i = 0; i < 20; ++i)
      if (running.round_trip("js_log", {{"line", "poll"}}) < 0) return state.SkipWithError("a call failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.SetIterationTime(probe.take() / 1e3);
  }
}
BENCHMARK(BM_IdleLoopHold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LUMO_COMPARE("BM_HubLoadHoldsTheLoop/500", "BM_IdleLoopHold");
LUMO_COMPARE("BM_HubLoadHoldsTheLoop/5000", "BM_IdleLoopHold");
LUMO_COMPARE("BM_HubLoadHoldsTheLoop/50000", "BM_IdleLoopHold");
