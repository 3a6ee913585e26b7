// The first turn after an undo in an OpenCode chat against a plain turn of the same chat, both
// typed through the turn runner to the real OpenCode (its protocol mode) against the fake model
// server, both going on from a session that holds one earlier turn. Before the turn after the
// undo, the turn runner cuts the undone turn out of OpenCode's own history through OpenCode's
// local server, which the undo started as the undo command does. The turn is sent three seconds
// after the undo, as a user writes the next request, and (the worst case) at once. The project is a
// git repository with the application's own checkpoints, as a chat that can be undone has them.
// Aim: the turn after the undo within 1.5 times the plain turn.
#include "AppTurnWorkspace.h"
#include "BenchRepo.h"
#include "CaptureLogger.h"
#include "FakeModelProcess.h"
#include "FixedLaunchFinder.h"
#include "ListedAccounts.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "harness/acp/OpencodeFirstStarts.h"
#include "harness/claude/KeptClaude.h"
#include "harness/histories/AgentHistoryCut.h"
#include "harness/histories/OpencodeServers.h"
#include "harness/histories/ToolEvents.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/LiveEvents.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/SessionEvents.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;

const fs::path kOpencode = fs::path(LUMO_TEST_AGENTS_DIR) / "opencode/node_modules/opencode-linux-x64/bin/opencode";

// Every request of a turn gets a short text; a request without tools (a title) gets the side text.
constexpr std::string_view kOpencodeScript =
    R"({"side":"Notes","steps":[{"text":"First answer."},{"text":"Second answer."},{"text":"Third answer."}]})";

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}


class QuietWindows final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

// The protocol turns' programs started through the bench's program search, their steering stored
// in its registry.
class BenchAcpSide final : public harness::acp::AcpProgramStart, public harness::acp::AcpRunningTurns {
 public:
  BenchAcpSide(const platform::ProgramContext& programs, platform::TurnRegistry& turns)
      : m_programs(programs), m_turns(turns) {}
  platform::CommandSpec resolve_program(std::string_view program) override {
    return platform::resolve_program(program, m_programs);
  }
  void set_control(std::string_view chat, platform::SteerFn steer) override {
    m_turns.running_turn_set_control(chat, std::move(steer));
  }
  void note_chat_error(std::string_view, std::string_view) override {}

 private:
  const platform::ProgramContext& m_programs;
  platform::TurnRegistry& m_turns;
};

// The bench's one account for the agent's turns: its variables, and no other account to go on with.
class ListedTurnAccounts final : public NoTurnAccounts {
 public:
  explicit ListedTurnAccounts(const testing::ListedAccounts& accounts) : m_accounts(accounts) {}
  platform::EnvPairs account_agent_env(std::string_view agent, std::optional<std::string_view> account) override {
    return m_accounts.account_agent_env(agent, account);
  }

 private:
  const testing::ListedAccounts& m_accounts;
};

struct OpencodeWorld {
  testing::TempDir home;
  fs::path project = home.path() / "proj";
  std::string folder = project.string();
  fs::path agent_home = home.path() / "agent-home";
  fs::path programs_dir = home.path() / "bin";
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  platform::ChildRegistry children{base::Clock::system(), log};
  platform::ChildAgentProcesses agent_processes{children};
  harness::ClaudeProcesses claude_processes{children, base::Clock::system(), log};
  platform::NoAnalytics stalls;
  platform::NoFinishedTurnRecords finished;
  platform::TurnRegistry turns{base::Clock::system(), log, agent_processes, claude_processes};
  platform::RequestQueue queue{turns, base::Clock::system()};
  platform::TurnClaims claims{turns, queue, base::Clock::system(), stalls, finished};
  platform::LiveEvents live{base::Clock::system()};
  QuietWindows windows;
  SessionEvents events{data, live, windows};
  NoChainHooks chains;
  NoVoiceRelay voice;
  platform::NoAnalytics turn_analytics;
  NoQuestionCards questions;
  PlainActiveChat active;
  store::ChatsBeingMade chats_being_made;
  testing::ListedAccounts accounts{agent_home};
  ListedTurnAccounts turn_accounts{accounts};
  bench::AppTurnWorkspace app_workspace{data, log};
  NoTurnAgentSide agent_side;
  NoChatAttention attention;
  NoChainSteps chain_steps;
  NoTurnFollowUps follow_ups;
  NoSinkNeighbours no_sink_neighbours;
  // OpenCode's server is found where the agents' programs are, curl on the system's path.
  platform::ProgramContext programs{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    programs_dir.string() + ":/usr/bin:/bin",
                                    home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, base::Clock::system()),
                                    nullptr,
                                    &base::Clock::system(),
                                    &log};
  harness::OpencodeServers servers{programs, children, base::Clock::system(), log};
  harness::HistoryCutContext cut{data, accounts, programs, children, "bench", harness::kAgentServerLimit, &servers};
  AgentHistorySync history{data, cut};
  platform::NoAnalytics acp_analytics;
  harness::acp::OnceRegister warned;
  BenchAcpSide acp_side{programs, turns};
  harness::acp::OpencodeFirstStarts first_starts{base::Clock::system()};
  harness::acp::AcpServices acp{base::Clock::system(), log, acp_analytics, warned, acp_side, acp_side,
                                first_starts};
  lumo::testing::FixedLaunchFinder finder = [] {
    lumo::testing::FixedLaunchFinder found;
    found.opencode = kOpencode;
    return found;
  }();
  std::optional<AcpAgentDriver> driver;
  std::optional<testing::FakeModelProcess> server;
  std::optional<TurnRunner> runner;
  bool ready = false;

  OpencodeWorld() {
    if (!fs::exists(kOpencode)) return;  // installed by LUMO_ALL_AGENTS=1 scripts/setup
    // OpenCode's server for the undo's cut must end with the process: such children start on the
    // thread the program's entry starts (the app's does it first of all).
    platform::start_child_thread(base::Clock::system(), base::Logger::standard());
    fs::create_directories(project);
    std::ofstream(project / "README.md") << "notes\n";
    if (!bench::run_fixture_git(project, {"init", "-q", "-b", "main"}) ||
        !bench::run_fixture_git(project, {"add", "README.md"}) ||
        !bench::run_fixture_git(project, {"commit", "-q", "-m", "start"}))
      return;
    fs::create_directories(programs_dir);
    fs::create_symlink(kOpencode, programs_dir / "opencode");
    std::ofstream(home.path() / "script.json") << kOpencodeScript;
    server.emplace(home.path() / "script.json", home.path() / "requests.jsonl", "node",
                   platform::Stdio::Null);
    if (server->port() == 0) return;
    std::string config = file_text(fs::path(LUMO_FAKES_DIR) / "../harness/acp-agents/opencode.json");
    config.replace(config.find("{PORT}"), 6, std::to_string(server->port()));
    fs::create_directories(agent_home / ".config/opencode");
    std::ofstream(agent_home / ".config/opencode/opencode.json") << config;
    accounts.env = {{"HOME", agent_home.string()},
                    {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
                    {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
                    {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"}};
    driver.emplace(acp, finder);
    TurnServices services{.data = data,
                          .clock = base::Clock::system(),
                          .log = log,
                          .turns = turns,
                          .claims = claims,
                          .events = events,
                          .drivers = AgentDrivers{nullptr, &*driver},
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
    ready = true;
  }

  // A chat on OpenCode's own "build" mode (the one it offers for work like this).
  std::string new_chat() {
    records::Session chat = store::create_session(data, folder, "opencode");
    chat.permission_mode = "build";
    store::save_session(data, folder, chat);
    return chat.id;
  }

  // A typed turn; its failure text, or none.
  std::optional<std::string> turn(const std::string& sid, std::string request) {
    TurnReply reply = runner->start_turn(folder, sid, std::move(request), true, true, std::nullopt, {});
    if (reply.failure) return reply.failure;
    if (!store::load_session(data, folder, sid)->harness_session_id) return "OpenCode gave no session";
    return std::nullopt;
  }

  // What the undo of the chat's turn `n` (begun at `since`) leaves for the chat's next turn: the
  // transcript's "undo" entry, and OpenCode's server started for the cut.
  void undo(const std::string& sid, std::uint64_t n, std::uint64_t since) {
    store::append_transcript_entry(
        data, folder, sid,
        nlohmann::ordered_json{{"kind", "undo"}, {"n", n}, {"since", since}, {"count", 0}, {"redo", "abc1234"}});
    harness::prepare_agent_history_cut(cut, folder, sid);
  }
};

OpencodeWorld& opencode_world() {
  static OpencodeWorld made;
  return made;
}

void BM_OpencodePlainTurn(benchmark::State& state) {
  OpencodeWorld& world = opencode_world();
  if (!world.ready) return state.SkipWithError("OpenCode or the model server is missing");
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sid = world.new_chat();
    if (auto failed = world.turn(sid, "Write the first note.")) return state.SkipWithError(failed->c_str());
    state.ResumeTiming();
    if (auto failed = world.turn(sid, "Write the next note.")) return state.SkipWithError(failed->c_str());
  }
}
BENCHMARK(BM_OpencodePlainTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// state.range(0): the seconds from the undo to the next request.
void BM_OpencodeTurnAfterUndo(benchmark::State& state) {
  OpencodeWorld& world = opencode_world();
  if (!world.ready) return state.SkipWithError("OpenCode or the model server is missing");
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sid = world.new_chat();
    if (auto failed = world.turn(sid, "Write the first note.")) return state.SkipWithError(failed->c_str());
    const std::uint64_t since = base::Clock::system().now_unix_ms();
    const std::string before = *store::load_session(world.data, world.folder, sid)->harness_session_id;
    if (auto failed = world.turn(sid, "Write a wrong note.")) return state.SkipWithError(failed->c_str());
    world.undo(sid, 2, since);
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    state.ResumeTiming();
    if (auto failed = world.turn(sid, "Write the next note.")) return state.SkipWithError(failed->c_str());
    state.PauseTiming();
    // The turn went on from a copy of the session without the undone turn.
    if (store::load_session(world.data, world.folder, sid)->harness_session_id == before)
      return state.SkipWithError("OpenCode's history was not cut");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpencodeTurnAfterUndo)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

LUMO_COMPARE("BM_OpencodeTurnAfterUndo/3", "BM_OpencodePlainTurn", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_OpencodeTurnAfterUndo/0", "BM_OpencodePlainTurn", lumo::bench::time_at_most(1.5));

}  // namespace
}  // namespace lumo::turn
