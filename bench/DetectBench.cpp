// Detecting all six agents from a cold start against the slowest single agent's detection: the
// scan runs the six detections in parallel, so it should take little more than the slowest one.
// The agents are the fake programs of tests/fakes/agents, each answer taking 0.2 s, so Codex and
// Cursor (a version probe and a sign-in check each) are the slowest; Antigravity's adapter is a
// version folder that is found without running it.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "harness/registry/AgentDetection.h"
#include "platform/ProcessCommand.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace lumo::harness {

namespace {

class QuietLog final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

struct Agents {
  Agents() {
    std::filesystem::path fake = std::filesystem::path(LUMO_FAKES_DIR) / "agents" / "fake-agent";
    std::filesystem::create_directories(home / "bin");
    for (const char* name : {"claude", "codex", "opencode", "cursor-agent", "pi"})
      std::filesystem::create_symlink(fake, home / "bin" / name);
    std::filesystem::path adapter = adapter_versions_folder(home.path()) / "1.3.0";
    std::filesystem::create_directories(adapter);
    std::filesystem::create_symlink(fake, adapter / AdapterPlatform::native().program);
    platform::start_child_thread(base::Clock::system(), log);
  }

  NoAdapterWarmUp no_warm_up;
  // The lookups as `context()` makes them at each call.
  struct Lookups final : platform::ProgramLookups {
    Agents& agents;
    explicit Lookups(Agents& a) : agents(a) {}
    platform::ProgramContext program_context() const override { return agents.context(); }
  } lookups{*this};

  platform::ProgramContext context() {
    return platform::ProgramContext{platform::SearchRules::posix(),
                                    platform::EnvVars::of({{"HOME", home.path().string()}}),
                                    (home / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
                                    home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, base::Clock::system()),
                                    nullptr,
                                    &base::Clock::system(),
                                    &log};
  }

  std::unique_ptr<AgentDetector> detector() {
    return std::make_unique<AgentDetector>(AgentDetector::Services{
        .context = lookups,
        .accounts = accounts,
        .releases = releases,
        .npm_global_install = [](std::string_view p, std::string_view) { return "npm.cmd install -g " + std::string(p); },
        .warm_up = no_warm_up});
  }

  lumo::testing::TempDir home;
  QuietLog log;
  NoAccounts accounts{home.path()};
  AdapterReleases releases{home.path(), nullptr, base::Clock::system(), log};
};

Agents& agents() {
  // Every fake answer takes 0.2 s; children inherit the variable.
  static bool delayed = ::setenv("FAKE_AGENT_DELAY", "0.2", 1) == 0;
  (void)delayed;
  static Agents shared;
  return shared;
}

using Seconds = std::chrono::duration<double>;

void BM_DetectAllAgents(benchmark::State& state) {
  Agents& fixture = agents();
  for (auto _ : state) {
    auto detector = fixture.detector();  // a cold start: nothing detected or warmed yet
    auto start = std::chrono::steady_clock::now();
    auto statuses = detector->detect_all();
    state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(statuses);
  }
}
BENCHMARK(BM_DetectAllAgents)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The peer: each agent detected alone, one after the other; the slowest one's time counts.
void BM_SlowestSingleDetection(benchmark::State& state) {
  Agents& fixture = agents();
  for (auto _ : state) {
    double slowest = 0;
    for (records::HarnessId id : records::kHarnessIds) {
      auto detector = fixture.detector();
      auto start = std::chrono::steady_clock::now();
      auto status = detector->detect_harness(id);
      slowest = std::max(slowest, Seconds(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(status);
    }
    state.SetIterationTime(slowest);
  }
}
BENCHMARK(BM_SlowestSingleDetection)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_DetectAllAgents", "BM_SlowestSingleDetection",
             lumo::bench::time_at_most(1.3));

}  // namespace

}  // namespace lumo::harness
