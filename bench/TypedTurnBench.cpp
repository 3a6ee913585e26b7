// A typed turn as the user waits for it: a real `lumo --headless` with a project (a real git
// repository), the hub's `chat_send` of a typed request over the bridge, timed to the
// "lumo://turn-finished" event the hub gets. Beside it, in the same run and taken in turns, the
// same request run with the agent's own one-shot command (`claude -p`, `opencode run`) in the same
// folder, with the same environment, against the same fake model server, which answers every
// request at once with a short text. Each time is also split at the agent's first model request.
//
// Claude Code: the request goes to a chat that is idle after a first turn, as a user types the
// next request: Lumo started the chat's Claude Code ahead when the turn before ended, and each
// round lets that start settle before the peers run, so that it slows neither them nor the
// turn. Aim: the typed turn within 1.1 times `claude -p`. A third run in each round is Claude Code
// started directly with the command line, environment and input the chat's turn gives it (its
// session resumed, the permission server, the browser switch, stream-json in and out), forking
// the session so that the chat's own stays as the chat left it: the typed turn beside it is what
// Lumo itself adds, with Claude Code's start taken ahead; that run beside `claude -p` is what
// Claude Code takes for the chat's way of running it.
// OpenCode: the request goes to a new chat, as a user starts one; Lumo starts `opencode acp` for
// it. No aim: most of either turn is OpenCode's own start (seconds before its first model
// request, its snapshot repository's git calls among them), which `opencode run` has too.
#include "BenchRepo.h"
#include "BridgeClient.h"
#include "FakeModelProcess.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/Log.h"
#include "harness/claude/ClaudeCommandLine.h"
#include "harness/claude/ClaudeInputLines.h"
#include "harness/registry/HelperTools.h"
#include "platform/DataFolder.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using TypedJson = nlohmann::json;

const fs::path kAgents = LUMO_TEST_AGENTS_DIR;
const fs::path kClaudeProgram = kAgents / "claude/node_modules/@anthropic-ai/claude-code/bin/claude.exe";
const fs::path kOpencodeProgram = kAgents / "opencode/node_modules/opencode-linux-x64/bin/opencode";
const fs::path kOpencodeConfig = fs::path(LUMO_FAKES_DIR).parent_path() / "harness/acp-agents/opencode.json";

constexpr std::string_view kTypedRequest = "Say hello.";
// No steps: every request that offers tools is answered "Done.", a title request "Typed turn".
constexpr std::string_view kTypedScript = R"({"side":"Typed turn","steps":[]})";

// How long one turn (or one run of the peer) may take on a loaded machine.
constexpr auto kTurnLimit = std::chrono::seconds(120);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

double ms_from(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::uint64_t unix_ms_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// One turn's time, split at the agent's first request to the model server: what comes before it
// (the agent's start, and for Lumo what it does before) and what comes after (the agent's answer
// and end, and for Lumo what it does after).
struct TurnTime {
  double total_ms = 0;
  std::optional<double> before_ms;
};

// A home with a project, the fake model server, and the agent's settings for it; then the app
// started over that home with the hub's page on its bridge.
class TypedTurnWorld {
 public:
  explicit TypedTurnWorld(std::string_view harness) : m_harness(harness) { set_up(); }

  ~TypedTurnWorld() {
    m_hub.reset();
    if (m_lumo) {
      m_lumo->handle().send_signal(SIGTERM);
      (void)m_lumo->wait();  // best effort: the home goes with the benchmark
    }
    if (m_err >= 0) ::close(m_err);
  }
  TypedTurnWorld(const TypedTurnWorld&) = delete;
  TypedTurnWorld& operator=(const TypedTurnWorld&) = delete;

  // Empty while the world works; else what failed.
  const std::string& failure() const { return m_failure; }

  // A new chat of the world's agent in the project, made active as the hub makes it.
  std::optional<std::string> new_chat() {
    auto chat = invoke("session_create", {{"folder", project.string()},
                                          {"harness", m_harness},
                                          {"workspace", "main"},
                                          {"prompt", ""},
                                          {"paths", TypedJson::array()}});
    if (!chat || !chat->contains("id")) return std::nullopt;
    const std::string sid = (*chat)["id"].get<std::string>();
    if (!invoke("session_open", {{"folder", project.string()}, {"sid", sid}})) return std::nullopt;
    return sid;
  }

  // The typed request to the active chat, from the call to the hub's "lumo://turn-finished" of
  // chat `sid`; none when the turn failed or took too long (then `failure` says why).
  std::optional<TurnTime> typed_turn(const std::string& sid) {
    const std::uint64_t id = ++m_next_id;
    const auto began = Steady::now();
    const std::uint64_t began_unix = unix_ms_now();
    m_hub->send(TypedJson{{"type", "invoke"},
                     {"id", id},
                     {"cmd", "chat_send"},
                     {"args", {{"folder", project.string()}, {"text", std::string(kTypedRequest)}}}}
                    .dump());
    std::optional<double> finished;
    bool replied = false;
    const auto deadline = began + kTurnLimit;
    while ((!finished || !replied) && Steady::now() < deadline) {
      auto frame = m_hub->receive();
      if (!frame) continue;
      const TypedJson message = TypedJson::parse(*frame, nullptr, false);
      if (!message.is_object()) continue;
      if (message.value("type", "") == "event" && message.value("event", "") == "lumo://turn-finished" &&
          message["payload"].value("sid", "") == sid) {
        finished = ms_from(began, Steady::now());
        if (message["payload"].value("failed", false)) m_failure = "the turn failed: " + message.dump();
      }
      if (message.value("type", "") == "reply" && message.value("id", 0u) == id) {
        replied = true;
        if (!message.value("ok", false)) m_failure = "chat_send failed: " + message.dump();
      }
    }
    if (!finished || !replied) m_failure = "the turn did not finish within 120 s";
    if (!m_failure.empty()) return std::nullopt;
    return TurnTime{*finished, first_request_after(began_unix)};
  }

  // Waits until the Claude Code that Lumo started ahead for chat `sid`'s next turn (its line in
  // Lumo's log names its process) has settled: its processor time unchanged for 200 ms. False
  // when none was started within 30 s.
  bool settle_spare(const std::string& sid) {
    const std::string mark = "started ahead for " + sid + "'s next turn (pid ";
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    std::optional<long> pid;
    while (!pid && Steady::now() < deadline) {
      std::stringstream log;
      log << std::ifstream(root.path() / "lumo-stderr.log").rdbuf();
      const std::string text = log.str();
      if (const std::size_t at = text.rfind(mark); at != std::string::npos && at >= m_spares_seen) {
        pid = std::strtol(text.c_str() + at + mark.size(), nullptr, 10);
        m_spares_seen = at + 1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!pid) return false;
    std::optional<unsigned long long> last;
    while (Steady::now() < deadline) {
      std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) return true;  // it has gone
      std::istringstream fields(text.substr(close + 2));
      std::string field;
      unsigned long long ticks = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stoull(field);
      if (last && *last == ticks) return true;
      last = ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  // The same request run with the agent's own one-shot command, from its start to its end.
  std::optional<TurnTime> peer_turn() {
    platform::ProcCommand command(m_harness == "claude" ? (bin / "claude").string() : kOpencodeProgram.string());
    if (m_harness == "claude")
      command.args({"-p", kTypedRequest});
    else
      command.args({"run", kTypedRequest});
    command.envs(env).set_cwd(project);
    const auto began = Steady::now();
    const std::uint64_t began_unix = unix_ms_now();
    auto output = platform::command_output(command);
    const double took = ms_from(began, Steady::now());
    if (!output || !output->status.success() || output->out.find("Done.") == std::string::npos) {
      m_failure = "the agent's own run failed: " + (output ? output->out + output->err : output.error().message());
      return std::nullopt;
    }
    return TurnTime{took, first_request_after(began_unix)};
  }

  // Claude Code run directly with the command line, environment and input a turn of chat `sid`
  // gives it (its session resumed, the permission server, the browser switch, stream-json in
  // and out), from its start to its end: what of the typed turn's time is Claude Code's own.
  std::optional<TurnTime> lumo_command_turn(const std::string& sid) {
    const platform::DataFolder data(home, base::Clock::system(), bench::quiet_log());
    const auto chat = store::load_session(data, project.string(), sid);
    const auto data_dir = data.project_data_dir(project.string());
    const auto chat_dir = store::session_dir(data, project.string(), sid);
    const auto permit = harness::permit_tool_path(home);
    if (!chat || !data_dir || !chat_dir || !permit) {
      m_failure = "the chat's record or folders could not be read";
      return std::nullopt;
    }
    // Claude Code starts without a server it can't run, and the run would then leave its start out.
    if (!fs::exists(*permit)) {
      m_failure = "the permission server's copy is missing at " + permit->string();
      return std::nullopt;
    }
    harness::TurnSpec spec{.sid = sid, .permission_mode = chat->permission_mode};
    spec.harness_session_id = chat->harness_session_id;
    spec.model = chat->model;
    spec.effort = chat->effort;
    const harness::ClaudeCommandLine line = harness::claude_command_line(
        spec, false, harness::PermitServer{platform::CommandSpec{permit->string(), {}, {}, {}}, *data_dir, *chat_dir});
    platform::ProcCommand command((bin / "claude").string());
    command.args(line.args);
    command.arg("--fork-session");
    command.envs(env).envs(line.env);
    command.env("LUMO_DIR", data_dir->string()).env("LUMO_SESSION_DIR", chat_dir->string());
    command.env("MSYS_NO_PATHCONV", "1").env("MSYS2_ARG_CONV_EXCL", "*").env("CLAUDE_CODE_ENABLE_CFC", "1");
    command.set_cwd(project);
    command.set_stdin(platform::Stdio::Pipe).set_stdout(platform::Stdio::Pipe).set_stderr(platform::Stdio::Null);
    const auto began = Steady::now();
    const std::uint64_t began_unix = unix_ms_now();
    auto child = platform::command_spawn(command);
    if (!child) {
      m_failure = "claude did not start: " + child.error().message();
      return std::nullopt;
    }
    (void)platform::write_pipe_all(child->stdin_pipe(), harness::claude_initialize_line() + "\n" +
                                                            harness::claude_user_message_line(kTypedRequest) + "\n");
    std::string out;
    char buffer[4096];
    bool result = false;
    while (true) {
      auto n = platform::read_pipe(child->stdout_pipe(), buffer);
      if (!n || *n == 0) break;
      out.append(buffer, *n);
      if (!result && out.find("\"type\":\"result\"") != std::string::npos) {
        result = true;
        (void)child->stdin_pipe().close("claude's input");  // Claude Code ends once its input does
      }
    }
    (void)child->wait();  // how it ended shows in its result
    const double took = ms_from(began, Steady::now());
    if (!result || out.find("Done.") == std::string::npos) {
      m_failure = "Claude Code run with the chat's command line failed: " + out.substr(0, 2000);
      return std::nullopt;
    }
    return TurnTime{took, first_request_after(began_unix)};
  }

  testing::TempDir root;
  fs::path home = root.path() / "home";
  fs::path tmp = root.path() / "tmp";
  fs::path bin = root.path() / "bin";
  fs::path project = home / "proj";
  std::optional<testing::FakeModelProcess> server;
  platform::EnvPairs env;

 private:
  void fail(std::string why) { m_failure = std::move(why); }
  // How much of Lumo's log the spares found so far cover.
  std::size_t m_spares_seen = 0;

  // How long after `began_unix` the model server got its first request from then on.
  std::optional<double> first_request_after(std::uint64_t began_unix) const {
    std::ifstream log(root.path() / "requests.jsonl");
    for (std::string line; std::getline(log, line);) {
      const TypedJson entry = TypedJson::parse(line, nullptr, false);
      if (!entry.is_object() || !entry.contains("method") || !entry["t"].is_string()) continue;
      const auto at = base::parse_iso_datetime_ms(entry["t"].get<std::string>());
      if (at && *at >= began_unix) return static_cast<double>(*at - began_unix);
    }
    return std::nullopt;
  }

  void set_up() {
    for (const fs::path& folder : {home, tmp, bin, project}) fs::create_directories(folder);
    if (!bench::run_fixture_git(project, {"init", "-q", "-b", "main"})) return fail("git init failed");
    std::ofstream(project / "README.md") << "hello\n";
    if (!bench::run_fixture_git(project, {"add", "README.md"}) ||
        !bench::run_fixture_git(project, {"commit", "-qm", "start"}))
      return fail("the project's first commit failed");
    // A user who went through the onboarding already.
    fs::create_directories(home / ".lumo");
    std::ofstream(home / ".lumo/config.json") << R"({"onboarded":true})";
    std::ofstream(root.path() / "script.json") << kTypedScript;
    server.emplace(root.path() / "script.json", root.path() / "requests.jsonl", "node",
                   platform::Stdio::Null);
    if (server->port() == 0) return fail("the fake model server did not start");
    const std::string port = std::to_string(server->port());
    env = {{"HOME", home.string()}, {"TMPDIR", tmp.string()}, {"LUMO_BRIDGE_PORT", "0"}, {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""}};
    if (m_harness == "claude") {
      if (!fs::exists(kClaudeProgram)) return fail("Claude Code is missing: run scripts/setup");
      // The pinned Claude Code is the "claude" on the search path, for Lumo and the peer alike.
      fs::create_symlink(kClaudeProgram, bin / "claude");
      env.emplace_back("PATH", bin.string() + ":" + search_path());
      for (auto& pair : testing::claude_offline_env(port))
        env.push_back(std::move(pair));
    } else {
      if (!fs::exists(kOpencodeProgram))
        return fail("OpenCode is missing: LUMO_ALL_AGENTS=1 scripts/setup installs it");
      std::stringstream config;
      config << std::ifstream(kOpencodeConfig).rdbuf();
      fs::create_directories(home / ".config/opencode");
      std::ofstream(home / ".config/opencode/opencode.json")
          << replace_all(replace_all(config.str(), "{PORT}", port), "{CWD}", project.string());
      env.insert(env.end(), {{"OPENCODE_DISABLE_MODELS_FETCH", "1"},
                             {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
                             {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"},
                             {"PATH", kOpencodeProgram.parent_path().string() + ":" + search_path()}});
    }
    start_lumo();
  }

  void start_lumo() {
    m_err = ::open((root.path() / "lumo-stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::ProcCommand command(LUMO_PROGRAM);
    command.arg("--headless").envs(env);
    command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Pipe).set_stderr_descriptor(m_err);
    auto child = platform::command_spawn(command);
    if (!child) return fail("lumo did not start: " + child.error().message());
    m_lumo.emplace(std::move(*child));
    std::string line;
    char buffer[512];
    while (line.find('\n') == std::string::npos) {
      auto n = platform::read_pipe(m_lumo->stdout_pipe(), buffer);
      if (!n || *n == 0) break;
      line.append(buffer, *n);
    }
    // "Lumo is running at http://127.0.0.1:<port>/?token=<token>"
    constexpr std::string_view kReady = "Lumo is running at http://127.0.0.1:";
    const std::size_t token = line.find("/?token=");
    if (!line.starts_with(kReady) || token == std::string::npos) return fail("lumo printed no address: " + line);
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(kReady.size(), token - kReady.size())));
    const std::string secret = line.substr(token + 8, line.find('\n') - token - 8);
    m_hub = testing::BridgeSocket::open(port, "/bridge?token=" + secret + "&label=hub");
    if (!m_hub || !m_hub->is_open()) return fail("the hub's bridge did not open");
    m_hub->set_timeout(std::chrono::seconds(5));
    if (!invoke("lumo_set_active", {{"folder", project.string()}})) return fail("lumo_set_active failed");
  }

  // A call's reply value; none when it failed.
  std::optional<TypedJson> invoke(const std::string& command, TypedJson args) {
    const std::uint64_t id = ++m_next_id;
    m_hub->send(TypedJson{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    while (Steady::now() < deadline) {
      auto frame = m_hub->receive();
      if (!frame) continue;
      const TypedJson message = TypedJson::parse(*frame, nullptr, false);
      if (!message.is_object() || message.value("type", "") != "reply" || message.value("id", 0u) != id) continue;
      if (!message.value("ok", false)) {
        m_failure = command + " failed: " + message.dump();
        return std::nullopt;
      }
      return message.value("value", TypedJson());
    }
    m_failure = command + " got no reply";
    return std::nullopt;
  }

  std::string m_harness;
  std::string m_failure;
  std::optional<platform::ChildProcess> m_lumo;
  int m_err = -1;
  std::unique_ptr<testing::BridgeSocket> m_hub;
  std::uint64_t m_next_id = 0;
};

// Turns of each, ours and the peer's in turn: a turn's time is mostly the agent's own start, which
// moves with the machine's load, so the two are measured side by side.
constexpr int kTypedTurns = 7;

// Reports the medians of ours and the peer's, and their ratio with `aim` (none: the figure alone).
// Also the medians of each one's time before and after the agent's first model request.
// Our own figures are reported once, beside the first peer (`first`); a later peer's only beside
// them.
void report_turns(benchmark::State& state, const std::string& benchmark, const std::string& peer_name,
            const std::vector<TurnTime>& ours_turns, const std::vector<TurnTime>& peer_turns,
            std::optional<bench::FigureAim> aim, bool first = true) {
  std::vector<double> ours, peer, ours_before, peer_before, ours_after, peer_after;
  const auto split = [](const std::vector<TurnTime>& turns, std::vector<double>& total, std::vector<double>& before,
                        std::vector<double>& after) {
    for (const TurnTime& turn : turns) {
      total.push_back(turn.total_ms);
      if (!turn.before_ms) continue;
      before.push_back(*turn.before_ms);
      after.push_back(turn.total_ms - *turn.before_ms);
    }
  };
  split(ours_turns, ours, ours_before, ours_after);
  split(peer_turns, peer, peer_before, peer_after);
  const auto phase = [&](const std::string& name, const std::vector<double>& mine, const std::vector<double>& theirs) {
    if (mine.empty() || theirs.empty()) return;
    bench::report_figure(benchmark, peer_name + ": " + name, bench::median(theirs), "ms");
    if (first)
      bench::report_figure(benchmark, "typed turn: " + name, bench::median(mine), "ms", std::nullopt,
                           bench::FigurePeer{benchmark, peer_name + ": " + name});
  };
  phase("to the model request", ours_before, peer_before);
  phase("after the model request", ours_after, peer_after);
  const double ours_ms = bench::median(ours), peer_ms = bench::median(peer);
  state.counters["typed_turn_ms"] = ours_ms;
  state.counters[peer_name + " ms"] = peer_ms;
  state.counters["over " + peer_name] = ours_ms / peer_ms;
  bench::report_figure(benchmark, peer_name, peer_ms, "ms");
  if (first)
    bench::report_figure(benchmark, "typed turn to turn-finished", ours_ms, "ms", std::nullopt,
                         bench::FigurePeer{benchmark, peer_name});
  bench::report_figure(benchmark, "typed turn over " + peer_name, ours_ms / peer_ms, "x", aim);
}

void BM_TypedClaudeTurnAgainstClaudeP(benchmark::State& state) {
  TypedTurnWorld world("claude");
  std::optional<std::string> sid = world.failure().empty() ? world.new_chat() : std::nullopt;
  // The chat's first turn (its title, its first checkpoint, the project's note) goes before the
  // timed ones: the user types into a chat that is idle after a turn.
  if (sid && !world.typed_turn(*sid)) sid.reset();
  if (!sid) return state.SkipWithError(world.failure().c_str());
  std::vector<TurnTime> ours, peer, lumo_command;
  if (!world.settle_spare(*sid))
    return state.SkipWithError("Lumo started no Claude Code ahead of the next turn");
  for (auto _ : state) {
    const auto typed = world.typed_turn(*sid);
    if (!typed) return state.SkipWithError(world.failure().c_str());
    if (!world.settle_spare(*sid))
      return state.SkipWithError("Lumo started no Claude Code ahead of the next turn");
    const auto direct = world.peer_turn();
    if (!direct) return state.SkipWithError(world.failure().c_str());
    const auto same_command = world.lumo_command_turn(*sid);
    if (!same_command) return state.SkipWithError(world.failure().c_str());
    ours.push_back(*typed);
    peer.push_back(*direct);
    lumo_command.push_back(*same_command);
    state.SetIterationTime(typed->total_ms / 1000);
  }
  report_turns(state, "BM_TypedClaudeTurnAgainstClaudeP", "claude -p", ours, peer, bench::at_most(1.1));
  // Beside the chat's own command line run directly: Lumo's share of the turn alone.
  report_turns(state, "BM_TypedClaudeTurnAgainstClaudeP", "the chat's claude command run directly", ours, lumo_command,
         std::nullopt, /*first=*/false);
}
BENCHMARK(BM_TypedClaudeTurnAgainstClaudeP)->Iterations(kTypedTurns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TypedOpencodeTurnAgainstOpencodeRun(benchmark::State& state) {
  TypedTurnWorld world("opencode");
  if (!world.failure().empty()) return state.SkipWithError(world.failure().c_str());
  std::vector<TurnTime> ours, peer;
  for (auto _ : state) {
    state.PauseTiming();
    const std::optional<std::string> sid = world.new_chat();
    state.ResumeTiming();
    const auto typed = sid ? world.typed_turn(*sid) : std::nullopt;
    if (!typed) return state.SkipWithError(world.failure().c_str());
    const auto direct = world.peer_turn();
    if (!direct) return state.SkipWithError(world.failure().c_str());
    ours.push_back(*typed);
    peer.push_back(*direct);
    state.SetIterationTime(typed->total_ms / 1000);
  }
  report_turns(state, "BM_TypedOpencodeTurnAgainstOpencodeRun", "opencode run", ours, peer, std::nullopt);
}
BENCHMARK(BM_TypedOpencodeTurnAgainstOpencodeRun)
    ->Iterations(kTypedTurns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumo::turn
