// The protocol driver's added latency per session update: the fake agent of tests/fakes/acp-agent
// sends 5,000 text updates a second, each carrying the monotonic time it was written at; the
// turn's activity callback takes the time again. The peer is the pipe itself: the same agent's
// lines read raw from its output, without the driver, run right after the driver's turn in the
// same iteration. Reported: the 50th and 99th percentiles of both delays, and what the driver adds
// to the pipe's p99, with the aim (at most 2 ms added) beside it: the node agent's own writes
// under a burst reach the pipe's reader late at times, which both pay.
#include "Peers.h"
#include "TempDir.h"
#include "harness/acp/AcpTurn.h"
#include "harness/acp/OpencodeFirstStarts.h"
#include "platform/Analytics.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace lumo::harness::acp {
namespace {

constexpr int kUpdates = 5000;
constexpr double kAimMs = 2.0;

std::string node_program() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && std::filesystem::exists(std::filesystem::path(folder) / "node")) return folder + "/node";
  return "/usr/bin/node";
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double delay_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The delays' percentiles, the driver's beside the pipe's, and what the driver adds at the p99.
void report(benchmark::State& state, const std::vector<double>& driver, const std::vector<double>& pipe) {
  if (state.error_occurred()) return;
  if (driver.size() < static_cast<std::size_t>(kUpdates) || pipe.size() < static_cast<std::size_t>(kUpdates)) {
    state.SkipWithError("not every update arrived");
    return;
  }
  const double p50 = delay_percentile(driver, 0.50), p99 = delay_percentile(driver, 0.99);
  const double pipe_p50 = delay_percentile(pipe, 0.50), pipe_p99 = delay_percentile(pipe, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["pipe_p99_ms"] = pipe_p99;
  bench::report_figure("BM_AcpUpdateDelay", "p50 of the bare pipe's delay", pipe_p50, "ms");
  bench::report_figure("BM_AcpUpdateDelay", "p99 of the bare pipe's delay", pipe_p99, "ms");
  bench::report_figure("BM_AcpUpdateDelay", "p50 of an update's delay", p50, "ms", std::nullopt,
                       bench::FigurePeer{"BM_AcpUpdateDelay", "p50 of the bare pipe's delay"});
  bench::report_figure("BM_AcpUpdateDelay", "p99 of an update's delay", p99, "ms", std::nullopt,
                       bench::FigurePeer{"BM_AcpUpdateDelay", "p99 of the bare pipe's delay"});
  bench::report_figure("BM_AcpUpdateDelay", "p99 added over the bare pipe's", p99 - pipe_p99, "ms",
                       bench::at_most(kAimMs));
}

struct Scenario {
  testing::TempDir dir;
  std::vector<std::string> args;
  Scenario() {
    std::ofstream(dir / "scenario.json") << nlohmann::ordered_json{
        {"prompt", nlohmann::ordered_json::array({{{"burst", kUpdates}, {"per_second", 5000}}})}}.dump();
    args = {std::string(LUMO_FAKES_DIR) + "/acp-agent/agent.mjs", (dir / "scenario.json").string()};
  }
};

// The peer: the agent's lines read straight from its output by a bare reader; false when the agent
// could not start.
bool read_raw_pipe(const Scenario& scenario, std::vector<double>& delays) {
  platform::ProcCommand command(node_program());
  command.args(scenario.args).set_stdin(platform::Stdio::Pipe).set_stdout(platform::Stdio::Pipe).set_stderr(platform::Stdio::Null);
  auto child = platform::command_spawn(command);
  if (!child) return false;
  std::string requests =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/tmp","mcpServers":[]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"fake-session-1","prompt":[{"type":"text","text":"Go."}]}})"
      "\n";
  // A failed write shows as no updates read, which the report refuses.
  (void)platform::write_pipe_all(child->stdin_pipe(), requests);
  std::string pending;
  char buffer[65536];
  bool done = false;
  while (!done) {
    auto n = platform::read_pipe(child->stdout_pipe(), buffer);
    if (!n || *n == 0) break;
    std::int64_t at = now_ns();
    pending.append(buffer, *n);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string_view line(pending.data(), end);
      if (line.find("\"id\":2") != std::string_view::npos) done = true;
      auto text = line.find("\"text\":\"");
      if (line.find("agent_message_chunk") != std::string_view::npos && text != std::string_view::npos)
        delays.push_back(static_cast<double>(at - std::stoll(std::string(line.substr(text + 8)))) / 1e6);
    }
  }
  // The agent is done or gone: its end needs no answer.
  (void)child->kill();
  (void)child->wait();
  return true;
}

void BM_AcpUpdateDelay(benchmark::State& state) {
  platform::start_child_thread(base::Clock::system(), base::Logger::standard());
  Scenario scenario;
  std::vector<double> delays;
  std::vector<double> pipe_delays;
  OnceRegister once;
  platform::NoAnalytics analytics;
  PlainProgramStart programs;
  NoAcpRunningTurns no_turns;
  OpencodeFirstStarts first_starts{base::Clock::system()};
  AcpServices services{base::Clock::system(), base::Logger::standard(), analytics, once, programs, no_turns,
                       first_starts};
  for (auto _ : state) {
    std::mutex mutex;
    AcpTurnInputs inputs;
    inputs.command = AcpCommand{node_program(), scenario.args, {{"NO_BROWSER", "1"}}};
    inputs.folder = scenario.dir.path().string();
    inputs.prompt = "Go.";
    inputs.on_event = [&](const records::AcpEvent& event) {
      std::int64_t at = now_ns();
      if (auto* text = std::get_if<records::AcpText>(&event)) {
        std::lock_guard lock(mutex);
        delays.push_back(static_cast<double>(at - std::stoll(text->text)) / 1e6);
      }
    };
    auto result = acp_turn_task(services, std::move(inputs));
    if (!result) state.SkipWithError(result.error().message.c_str());
    if (!read_raw_pipe(scenario, pipe_delays)) state.SkipWithError("the agent could not start");
  }
  report(state, delays, pipe_delays);
}
BENCHMARK(BM_AcpUpdateDelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
}  // namespace lumo::harness::acp
