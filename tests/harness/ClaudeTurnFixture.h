// The fixture of the Claude Code turn tests: the real program against the fake model server in a
// fresh HOME, the running-turn registry, the kept processes and the events a turn gave.
#pragma once

#include "CaptureLogger.h"
#include "FakeModelProcess.h"
#include "FixedClaudeProgram.h"
#include "TempDir.h"
#include "base/Text.h"
#include "harness/claude/ClaudeTurn.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/TurnRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <list>
#include <thread>

namespace lumo::harness::claude_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline const fs::path kClaude =
    fs::path(LUMO_TEST_AGENTS_DIR) / "claude/node_modules/@anthropic-ai/claude-code/bin/claude.exe";

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fake model server on a free port, answering from a script.
using ModelServer = lumo::testing::FakeModelProcess;

// The account's environment: a fresh HOME and the fake server, with a dummy key.
class TestAccount final : public AccountEnv {
 public:
  platform::EnvPairs env;
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override {
    return env;
  }
};

// The program a test runs, with the permission helper it was given.
class FixtureProgram final : public lumo::testing::FixedClaudeProgram {
 public:
  FixtureProgram(std::optional<fs::path> program, std::optional<platform::CommandSpec> permit)
      : FixedClaudeProgram(std::move(program)), m_permit(std::move(permit)) {}
  std::optional<platform::CommandSpec> permit_tool() override { return m_permit; }

 private:
  std::optional<platform::CommandSpec> m_permit;
};

class ClaudeTurnTest : public ::testing::Test {
 public:
  ClaudeTurnTest() {
    fs::create_directories(project);
    fs::create_directories(agent_home);
    turns.emplace(base::Clock::system(), log, agent_processes, processes);
    processes.attach_turns(*turns);
  }
  ~ClaudeTurnTest() override {
    turns.reset();
  }

  // Writes the script with {CWD} filled in and starts the server for it.
  void serve(std::string script) {
    for (std::size_t at; (at = script.find("{CWD}")) != std::string::npos;) script.replace(at, 5, project.string());
    std::ofstream(dir / "script.json") << script;
    server.emplace(dir / "script.json", dir / "requests.jsonl");
    EXPECT_NE(server->port(), 0) << "the fake model server did not start";
    account.env = lumo::testing::claude_offline_env(std::to_string(server->port()));
    account.env.emplace_back("HOME", agent_home.string());
  }

  // A driver of `program` (none: Claude Code is not found), with the permission helper of `permit`
  // as it is when the driver is made.
  ClaudeDriver driver(std::optional<fs::path> program = kClaude) {
    FixtureProgram& side = programs.emplace_back(std::move(program), permit ? permit() : std::nullopt);
    return ClaudeDriver(platform::DataFolder(home.path(), base::Clock::system(), log), *turns, processes, account,
                        analytics, {side, no_accounts, no_records}, base::Clock::system(), log);
  }

  TurnResult<ClaudeTurnOutcome> run(ClaudeDriver& d, const TurnSpec& spec, std::string_view prompt,
                                bool auto_mode_unavailable = false, ClaudeTurnMode mode = ClaudeTurnMode::Request) {
    {
      std::lock_guard guard(events_mutex);
      events.clear();
    }
    return d.run_claude_turn(project.string(), prompt, spec, false, auto_mode_unavailable,
                             [this](const records::AcpEvent& event) {
                               std::lock_guard guard(events_mutex);
                               events.push_back(records::acp_event_to_value(event));
                               if (std::holds_alternative<records::AcpContext>(event))
                                 context_at = std::chrono::steady_clock::now();
                             },
                             mode);
  }

  // A running turn for the chat, as the turn runner registers one before it calls the driver.
  std::shared_ptr<platform::RunningTurn> register_turn(std::string_view sid) {
    auto turn = turns->new_running_turn();
    std::shared_ptr<platform::RunningTurn> replaced;
    {
      auto held = turns->lock();
      replaced = turns->put(held, sid, turn);
    }
    return turn;
  }

  // Waits for something a real program does (its start-up takes seconds on a loaded machine).
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The bodies of the model requests the fake server received that offered tools (the turns'
  // own requests, not titles).
  std::vector<Json> model_requests() { return lumo::testing::tool_requests(dir.path() / "requests.jsonl"); }

  std::vector<Json> of_kind(std::string_view kind) {
    std::lock_guard guard(events_mutex);
    std::vector<Json> found;
    for (const Json& event : events)
      if (event["kind"] == kind) found.push_back(event);
    return found;
  }

  testing::TempDir home;
  testing::TempDir dir;
  fs::path project = home.path() / "proj";
  fs::path agent_home = home.path() / "agent-home";
  testing::CaptureLogger log;
  platform::NoAnalytics analytics;
  platform::ChildRegistry children{base::Clock::system(), log};
  platform::ChildAgentProcesses agent_processes{children};
  ClaudeProcesses processes{children, base::Clock::system(), log};
  std::optional<platform::TurnRegistry> turns;
  TestAccount account;
  std::optional<ModelServer> server;
  std::function<std::optional<platform::CommandSpec>()> permit;
  // The program sides of the drivers made, which outlive them.
  std::list<FixtureProgram> programs;
  NoClaudeAccounts no_accounts;
  NoClaudeTurnRecords no_records;
  std::mutex events_mutex;
  std::vector<Json> events;
  // When the final result's context item came: the input is closed right after it.
  std::chrono::steady_clock::time_point context_at;
};

}  // namespace lumo::harness::claude_test
