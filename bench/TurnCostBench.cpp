// A typed turn's own cost around its agent, in a 20,000-file repository: the request goes through
// the turn runner (the checkpoint before the agent, the request recorded and decorated, the
// agent's turn, the files the turn changed after it) to the real Claude Code against the fake
// model server, which writes one file. Peer, in the same run and on the same repository: the same
// agent turn run directly through its driver, with no turn around it. Aim: the typed turn within
// 1.1 times its peer. Each also reports request_ms (from the call to the agent's first request to
// the model server: when the agent starts working) and after_ms (from the agent's last event to
// the end of the call). The snapshots have the app's watch of the work trees, which lets them ask
// git about the files changed since the last snapshot alone.
#include "AppTurnWorkspace.h"
#include "BenchRepo.h"
#include "CaptureLogger.h"
#include "FakeModelProcess.h"
#include "FixedClaudeProgram.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/DateTime.h"
#include "harness/claude/ClaudeTurn.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/LiveEvents.h"
#include "platform/PipeStreams.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/RequestDecoration.h"
#include "turn/SessionEvents.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

const fs::path kClaude =
    fs::path(LUMO_TEST_AGENTS_DIR) / "claude/node_modules/@anthropic-ai/claude-code/bin/claude.exe";

constexpr std::string_view kRequest = "Create hello.txt please.";

// One turn's model answers: a Write of hello.txt, then the reply.
constexpr std::string_view kScript = R"({"side":"Hello title","steps":[
  {"text":"I'll create the file.","tool":{"name":"Write","id":"toolu_w1","input":{"file_path":"{CWD}/hello.txt","content":"hello\n"}}},
  {"text":"Created hello.txt."}]})";


class BenchAccount final : public harness::AccountEnv {
 public:
  platform::EnvPairs env;
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override {
    return env;
  }
};

// The windows: when the turn's "turn_done" went out (the agent's last event, as the sink passes it).
class DoneWindows final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    if (event == kSessionEvent && payload.find(R"("kind":"turn_done")") != std::string::npos)
      m_done_ns.store(Steady::now().time_since_epoch().count());
  }
  void reset() { m_done_ns.store(0); }
  std::optional<Steady::time_point> done() const {
    const auto ns = m_done_ns.load();
    if (ns == 0) return std::nullopt;
    return Steady::time_point(Steady::duration(ns));
  }

 private:
  std::atomic<Steady::rep> m_done_ns{0};
};

struct TurnWorld {
  testing::TempDir home;
  fs::path project = home.path() / "proj";
  std::string folder = project.string();
  fs::path agent_home = home.path() / "agent-home";
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  bench::AppTurnWorkspace app_workspace{data, log};
  NoTurnAccounts turn_accounts;
  NoTurnAgentSide agent_side;
  NoChatAttention attention;
  NoChainSteps chain_steps;
  NoTurnFollowUps follow_ups;
  NoSinkNeighbours no_sink_neighbours;
  platform::NoAnalytics analytics;
  platform::ChildRegistry children{base::Clock::system(), log};
  platform::ChildAgentProcesses agent_processes{children};
  harness::ClaudeProcesses claude_processes{children, base::Clock::system(), log};
  platform::NoAnalytics stalls;
  platform::NoFinishedTurnRecords finished;
  platform::TurnRegistry turns{base::Clock::system(), log, agent_processes, claude_processes};
  platform::RequestQueue queue{turns, base::Clock::system()};
  platform::TurnClaims claims{turns, queue, base::Clock::system(), stalls, finished};
  platform::LiveEvents live{base::Clock::system()};
  DoneWindows windows;
  SessionEvents events{data, live, windows};
  NoChainHooks chains;
  NoVoiceRelay voice;
  platform::NoAnalytics turn_analytics;
  NoQuestionCards questions;
  NoHistorySync history;
  PlainActiveChat active;
  store::ChatsBeingMade chats_being_made;
  BenchAccount account;
  std::optional<testing::FakeModelProcess> server;
  lumo::testing::FixedClaudeProgram claude_program{kClaude};
  harness::NoClaudeAccounts claude_accounts;
  harness::NoClaudeTurnRecords claude_records;
  std::optional<harness::ClaudeDriver> claude;
  std::optional<ClaudeAgentDriver> claude_driver;
  std::optional<TurnRunner> runner;
  bool ready = false;

  TurnWorld() {
    fs::create_directories(agent_home);
    if (!bench::make_repo_20000(project)) return;
    if (!bench::run_fixture_git(project, {"config", "user.name", "Bench"})) return;
    if (!bench::run_fixture_git(project, {"config", "user.email", "bench@example.com"})) return;
    std::string script(kScript);
    for (std::size_t at; (at = script.find("{CWD}")) != std::string::npos;) script.replace(at, 5, folder);
    std::ofstream(home.path() / "script.json") << script;
    server.emplace(home.path() / "script.json", home.path() / "requests.jsonl", "node",
                   platform::Stdio::Null);
    if (server->port() == 0) return;
    account.env = testing::claude_offline_env(std::to_string(server->port()));
    account.env.emplace_back("HOME", agent_home.string());
    claude_processes.attach_turns(turns);
    claude.emplace(data, turns, claude_processes, account, analytics,
                   harness::ClaudeNeighbours{claude_program, claude_accounts, claude_records}, base::Clock::system(),
                   log);
    claude_driver.emplace(*claude);
    TurnServices services{.data = data,
                          .clock = base::Clock::system(),
                          .log = log,
                          .turns = turns,
                          .claims = claims,
                          .events = events,
                          .drivers = AgentDrivers{&*claude_driver, nullptr},
                          .chains = chains,
                          .voice = voice,
                          .analytics = turn_analytics,
                          .questions = questions,
                          .history = history,
                          .active = active,
                          .chats_being_made = chats_being_made,
                          .accounts = turn_accounts,
                          .workspace = app_workspace.turn_workspace,
                          .agents = agent_side,
                          .attention = attention,
                          .chain_steps = chain_steps,
                          .follow_ups = follow_ups,
                          .sink_neighbours = no_sink_neighbours};
    runner.emplace(std::move(services));
    // One turn first, as a chat's earlier turns have left the repository's kept snapshot index.
    const std::string first = new_chat();
    ready = !runner->start_turn(folder, first, std::string(kRequest), true, true, std::nullopt, {}).failure;
  }

  // A new chat for each turn, so that each is the chat's first and the script answers it alike.
  std::string new_chat() {
    records::Session chat = store::create_session(data, folder, "claude");
    chat.permission_mode = "ask-destructive";
    store::save_session(data, folder, chat);
    return chat.id;
  }

  // The file the agent writes goes before each turn, so that each turn changes it.
  void before_turn() {
    std::error_code ec;
    fs::remove(project / "hello.txt", ec);
    windows.reset();
  }

  // Whether the turn's "files" entry names the file the agent wrote.
  bool files_recorded(const std::string& sid) {
    for (const nlohmann::ordered_json& entry : store::read_transcript(data, folder, sid))
      if (entry.value("kind", "") == "files" && entry.dump().find("hello.txt") != std::string::npos) return true;
    return false;
  }
};

TurnWorld& turn_world() {
  static TurnWorld made;
  return made;
}

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the agent's first model request after `began_unix_ms` reached the server, on the steady
// clock.
std::optional<Steady::time_point> first_request(const TurnWorld& world, Steady::time_point began,
                                                std::uint64_t began_unix_ms) {
  std::ifstream log(world.home.path() / "requests.jsonl");
  for (std::string line; std::getline(log, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("method") || !entry["t"].is_string()) continue;
    const auto at = base::parse_iso_datetime_ms(entry["t"].get<std::string>());
    if (at && *at >= began_unix_ms) return began + std::chrono::milliseconds(*at - began_unix_ms);
  }
  return std::nullopt;
}

// Each benchmark is run as nine runs of one turn, ours and the peer's in turn, and the comparison
// takes the median of each one's runs: a turn's time is mostly the agent's own start, which moves
// with the machine's load from second to second and now and then takes far longer than usual (one
// such turn moved the mean of three by more than the aim's margin), so the two are measured side
// by side rather than one after the other.
constexpr int kTurns = 9;

struct Phases {
  std::vector<double> request_ms;
  std::vector<double> after_ms;
  // The run's counters, and its figures, whose medians over the runs the summary prints (ours
  // beside the peer's).
  void report(benchmark::State& state, const std::string& benchmark, const std::optional<std::string>& peer) const {
    const auto figure = [&](const char* name, const std::vector<double>& values) {
      if (values.empty()) return;
      state.counters[name] = bench::median(values);
      bench::report_figure(benchmark, name, bench::median(values), "ms", std::nullopt,
                           peer ? std::optional<bench::FigurePeer>(bench::FigurePeer{*peer, name}) : std::nullopt);
    };
    figure("request_ms", request_ms);
    figure("after_ms", after_ms);
  }
};

void BM_TypedTurn20000(benchmark::State& state) {
  TurnWorld& world = turn_world();
  if (!world.ready) return state.SkipWithError("the repository or the model server could not be made");
  Phases phases;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sid = world.new_chat();
    world.before_turn();
    state.ResumeTiming();
    const auto began = Steady::now();
    const std::uint64_t began_unix = base::Clock::system().now_unix_ms();
    TurnReply reply = world.runner->start_turn(world.folder, sid, std::string(kRequest), true, true, std::nullopt, {});
    const auto ended = Steady::now();
    state.PauseTiming();
    if (reply.failure) return state.SkipWithError(reply.failure->c_str());
    if (!world.files_recorded(sid)) return state.SkipWithError("the turn's files were not recorded");
    if (auto asked = first_request(world, began, began_unix)) phases.request_ms.push_back(ms_between(began, *asked));
    if (auto done = world.windows.done()) phases.after_ms.push_back(ms_between(*done, ended));
    state.ResumeTiming();
  }
  phases.report(state, "BM_TypedTurn20000", "BM_AgentRunDirectly20000");
}

void BM_AgentRunDirectly20000(benchmark::State& state) {
  TurnWorld& world = turn_world();
  if (!world.ready) return state.SkipWithError("the repository or the model server could not be made");
  const std::string prompt = std::string(kRequest) + "\n\n" + std::string(kAboutRequest);
  Phases phases;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sid = world.new_chat();
    world.before_turn();
    std::shared_ptr<platform::RunningTurn> running = world.turns.new_running_turn();
    {
      auto held = world.turns.lock();
      (void)world.turns.put(held, sid, running);
    }
    const harness::TurnSpec spec{.sid = sid, .permission_mode = "ask-destructive"};
    std::optional<Steady::time_point> last_event;
    state.ResumeTiming();
    const auto began = Steady::now();
    const std::uint64_t began_unix = base::Clock::system().now_unix_ms();
    auto outcome = world.claude->run_claude_turn(world.folder, prompt, spec, false, false,
                                                 [&](const records::AcpEvent&) { last_event = Steady::now(); });
    const auto ended = Steady::now();
    state.PauseTiming();
    {
      auto held = world.turns.lock();
      (void)world.turns.erase(held, sid);
    }
    if (!outcome) return state.SkipWithError(outcome.error().message.c_str());
    std::error_code ec;
    if (!fs::exists(world.project / "hello.txt", ec)) return state.SkipWithError("the agent wrote no file");
    if (auto asked = first_request(world, began, began_unix)) phases.request_ms.push_back(ms_between(began, *asked));
    if (last_event) phases.after_ms.push_back(ms_between(*last_event, ended));
    state.ResumeTiming();
  }
  phases.report(state, "BM_AgentRunDirectly20000", std::nullopt);
}

// Runs of one name are one benchmark's repetitions to the summary.
[[maybe_unused]] const bool kTurnsRegistered = [] {
  for (int i = 0; i < kTurns; ++i) {
    benchmark::RegisterBenchmark("BM_TypedTurn20000", BM_TypedTurn20000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_AgentRunDirectly20000", BM_AgentRunDirectly20000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  return true;
}();

LUMO_COMPARE("BM_TypedTurn20000", "BM_AgentRunDirectly20000", lumo::bench::time_at_most(1.1));

}  // namespace
}  // namespace lumo::turn
