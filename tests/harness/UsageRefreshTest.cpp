#include "harness/accounts/UsageRefresh.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "ListedAccounts.h"
#include "TempDir.h"
#include "harness/accounts/UsageStore.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "store/AgentIndexCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;
using records::HarnessId;
using ::testing::ElementsAre;

std::string note_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}


class UsageNeeds final : public UsageRefreshNeeds {
 public:
  bool updating = false;
  std::vector<std::string> cleared;
  bool agent_update_running(HarnessId) override { return updating; }
  void clear_account_limit(HarnessId agent, std::string_view account) override {
    cleared.push_back(std::string(records::harness_id_text(agent)) + ":" + std::string(account));
  }
};

std::int64_t utc(std::optional<std::string_view>, std::int64_t) {
  return 0;
}

class UsageRefreshTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir scratch;
  testing::CaptureLogger log;
  testing::FakeClock data_clock{1'748'779'200'000};  // 1 June 2025, 12:00 UTC
  platform::DataFolder data{home.path(), data_clock, log};
  testing::ListedAccounts accounts{home.path()};
  store::AgentIndexCache index{data};
  platform::ChildRegistry children{base::Clock::system(), log};
  UsageNeeds needs;
  std::filesystem::path scenario = scratch.path() / "scenario.json";
  std::filesystem::path note = scratch.path() / "note";

  UsageRefreshTest() {
    accounts.env = {{"FAKE_USAGE_SCENARIO", scenario.string()},
                    {"FAKE_USAGE_NOTE", note.string()},
                    {"FAKE_ACCOUNT_MARK", "work"}};
  }

  void set_scenario(const nlohmann::json& value) { std::ofstream(scenario) << value.dump(); }

  platform::ProgramContext programs(const std::string& folder, base::Clock& clock) {
    return platform::ProgramContext{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    folder,
                                    home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                    nullptr,
                                    &clock,
                                    &log};
  }

  Result<records::Usage> refresh(const std::string& folder, HarnessId agent, std::string_view account,
                                 base::Clock& clock = base::Clock::system()) {
    auto where = programs(folder, clock);
    UsageRefreshRun run{{data, accounts, index}, where, children, needs, utc, "0.4.178", clock, log};
    return refresh_account_usage(run, agent, account);
  }

  static std::string fakes() { return std::string(LUMO_FAKES_DIR) + "/usage"; }
};

nlohmann::json claude_answer(bool is_error, const std::string& result) {
  return {{"type", "result"}, {"subtype", "success"}, {"is_error", is_error}, {"result", result}};
}

TEST_F(UsageRefreshTest, ClaudeCodesReportBecomesTheStoredReadingAndLiftsTheLimit) {
  records::Account& work = accounts.add(HarnessId::Claude, "work");
  work.state = "limited";
  set_scenario({{"answer", claude_answer(false, "Current session: 41.6% used \u00b7 resets in 2h\n"
                                                "Current week (all models): 12% used \u00b7 resets in 3d")}});

  auto usage = refresh(fakes(), HarnessId::Claude, "work");

  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(usage->source, "refresh");
  // Reset times count from the moment of the reading.
  EXPECT_EQ(usage->five_hour, (records::Window{41.6, usage->at / 1000 * 1000 + 7'200'000}));
  EXPECT_EQ(usage->seven_day, (records::Window{12, usage->at / 1000 * 1000 + 259'200'000}));
  EXPECT_EQ(load_usage_file(data).at("claude:work"), *usage);
  EXPECT_THAT(needs.cleared, ElementsAre("claude:work"));
  EXPECT_THAT(accounts.env_asked, ElementsAre("claude:work"));
  auto seen = nlohmann::json::parse(note_text(note));
  EXPECT_EQ(seen["args"], nlohmann::json({"-p", "/usage", "--no-session-persistence", "--output-format", "json"}));
  EXPECT_EQ(seen["cwd"], (home.path() / ".lumo/usage-check").string());
  EXPECT_EQ(seen["env"]["FAKE_ACCOUNT_MARK"], "work");
}

TEST_F(UsageRefreshTest, AWindowStillUsedUpKeepsTheAccountLimited) {
  accounts.add(HarnessId::Claude, "work").state = "limited";
  set_scenario({{"answer", claude_answer(false, "Current session: 100% used")}});
  ASSERT_TRUE(refresh(fakes(), HarnessId::Claude, "work"));
  EXPECT_TRUE(needs.cleared.empty());
}

TEST_F(UsageRefreshTest, ClaudeCodesFailuresAreTold) {
  const std::string long_line(200, 'x');
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"answer", claude_answer(true, "Request failed\nsecond line")}}, "Request failed"},
      {{{"answer", claude_answer(true, long_line + "\nmore")}}, std::string(140, 'x')},
      {{{"answer", claude_answer(true, "Not logged in \u00b7 Please run /login")}}, "not logged in"},
      {{{"answer", claude_answer(true, "")}}, "Claude Code reported an error"},
      {{{"stdout", ""}}, "Claude Code gave no answer"},
      {{{"stdout", "Welcome!\n"}, {"exit", 1}}, "Claude Code gave no answer"},
      {{{"answer", claude_answer(false, "Usage: 0 input, 0 output")}},
       "Claude Code's answer had no plan limits for this login"},
  };
  for (const auto& [scenario_value, error] : cases) {
    set_scenario(scenario_value);
    auto usage = refresh(fakes(), HarnessId::Claude, "default");
    ASSERT_FALSE(usage) << error;
    EXPECT_EQ(usage.error().message(), error);
  }
  EXPECT_TRUE(load_usage_file(data).empty());
}

TEST_F(UsageRefreshTest, ClaudeCodeThatNeverAnswersIsEndedAtTheLimit) {
  set_scenario({{"sleep", 20}, {"answer", claude_answer(false, "Current session: 1% used")}});
  testing::FakeClock clock;
  const auto began = std::chrono::steady_clock::now();
  auto usage = refresh(fakes(), HarnessId::Claude, "default", clock);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "no answer within 15 s");
  EXPECT_GE(clock.slept(), 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

TEST_F(UsageRefreshTest, CodexAnswersOverItsServerAndTheExchangeIsExact) {
  const nlohmann::json rate_limits = {
      {"id", "$id"},
      {"result",
       {{"rateLimits",
         {{"primary", {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", 1'700'000'000}}},
          {"secondary", nullptr}}}}}};
  set_scenario({{"replies",
                 {{"initialize", {{{"id", "$id"}, {"result", {{"userAgent", "codex"}}}}}},
                  {"account/rateLimits/read",
                   {{{"method", "account/rateLimits/updated"}, {"params", nlohmann::json::object()}},
                    {{"id", 7}, {"result", nullptr}},
                    rate_limits}}}}});

  auto usage = refresh(fakes(), HarnessId::Codex, "default");

  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(usage->five_hour, (records::Window{12, 1'700'000'000'000}));
  EXPECT_FALSE(usage->seven_day);
  EXPECT_FALSE(usage->month);
  EXPECT_EQ(usage->source, "refresh");
  EXPECT_THAT(read_lines(note),
              ElementsAre(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"lumo","title":"LUMO","version":"0.4.178"}}})",
                          R"({"method":"initialized"})", R"({"id":2,"method":"account/rateLimits/read","params":{}})"));
  EXPECT_EQ(load_usage_file(data).at("codex:default"), *usage);
}

TEST_F(UsageRefreshTest, CodexFailuresAreTold) {
  const nlohmann::json initialized = {{"initialize", {{{"id", "$id"}, {"result", nlohmann::json::object()}}}}};
  auto answering = [&](nlohmann::json reply) {
    nlohmann::json replies = initialized;
    replies["account/rateLimits/read"] = {reply};
    return nlohmann::json{{"replies", replies}};
  };
  const std::pair<nlohmann::json, std::string> cases[] = {
      {answering({{"id", "$id"}, {"error", {{"code", -32600}}}}), "Codex reported an error"},
      {answering({{"id", "$id"}, {"error", {{"message", "Please log in to Codex"}}}}), "not logged in"},
      {answering({{"id", "$id"}, {"error", {{"message", std::string(150, 'e')}}}}), std::string(140, 'e')},
      {answering({{"id", "$id"}, {"result", {{"rateLimits", nullptr}}}}), "Codex reported no plan limits for this login"},
      // The server's output ends before the answer.
      {{{"replies", initialized}}, "no answer within 15 s"},
  };
  for (const auto& [scenario_value, error] : cases) {
    set_scenario(scenario_value);
    auto usage = refresh(fakes(), HarnessId::Codex, "default");
    ASSERT_FALSE(usage) << error;
    EXPECT_EQ(usage.error().message(), error);
  }
}

TEST_F(UsageRefreshTest, ACodexServerThatNeverAnswersIsEndedAtTheDeadline) {
  set_scenario({{"hang", true}});
  testing::FakeClock clock;
  auto done = std::async(std::launch::async, [&] { return refresh(fakes(), HarnessId::Codex, "default", clock); });
  ASSERT_TRUE(lumo::testing::eventually([&] { return read_lines(note).size() == 1; }));
  clock.advance(16s);
  ASSERT_EQ(done.wait_for(lumo::testing::kEventuallyLimit), std::future_status::ready);
  auto usage = done.get();
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "no answer within 15 s");
}

TEST_F(UsageRefreshTest, WhileAnUpdateRunsTheLastKnownReadingIsGivenWithoutStartingTheAgent) {
  needs.updating = true;
  set_scenario({{"replies", nlohmann::json::object()}});
  auto none = refresh(fakes(), HarnessId::Codex, "default");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Codex is updating in the background. Try again in a moment.");

  records::Usage known;
  known.five_hour = records::Window{30, {}};
  known.at = 5;
  known.source = "turn";
  store_usage(data, HarnessId::Codex, "default", known);
  auto usage = refresh(fakes(), HarnessId::Codex, "default");
  ASSERT_TRUE(usage);
  EXPECT_EQ(*usage, known);
  EXPECT_FALSE(std::filesystem::exists(note));
}

TEST_F(UsageRefreshTest, AccountChecksComeBeforeAnyProgramRuns) {
  accounts.add(HarnessId::Claude, "key", "api");
  accounts.add(HarnessId::OpenCode, "mine");
  // A missing program is told by its kind, which the settings page shows as it is.
  using base::ErrorKind;
  const std::tuple<std::string, HarnessId, const char*, const char*, ErrorKind> cases[] = {
      {fakes(), HarnessId::OpenCode, "mine", "this agent doesn't report its usage", ErrorKind::Other},
      {fakes(), HarnessId::OpenCode, "nobody", "no such account", ErrorKind::Other},
      {fakes(), HarnessId::Claude, "key", "API connections have no plan limits", ErrorKind::Other},
      {fakes(), HarnessId::Claude, "nobody", "no such account", ErrorKind::Other},
      {scratch.path().string(), HarnessId::Claude, "default", "Claude Code isn't installed", ErrorKind::NotInstalled},
      {scratch.path().string(), HarnessId::Codex, "default", "Codex isn't installed", ErrorKind::NotInstalled},
  };
  for (const auto& [folder, agent, account, error, kind] : cases) {
    auto usage = refresh(folder, agent, account);
    ASSERT_FALSE(usage) << error;
    EXPECT_EQ(usage.error().message(), error);
    EXPECT_EQ(usage.error().kind(), kind) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(note));
}

// The real agents, offline, in a home of their own.
class RealAgentUsageTest : public UsageRefreshTest {
 protected:
  testing::TempDir agent_home;
  RealAgentUsageTest() {
    std::filesystem::create_directories(agent_home.path() / "codex");
    accounts.env = {{"HOME", agent_home.path().string()},
                    {"CODEX_HOME", (agent_home.path() / "codex").string()},
                    {"DISABLE_AUTOUPDATER", "1"},
                    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                    {"DISABLE_TELEMETRY", "1"},
                    {"DISABLE_ERROR_REPORTING", "1"},
                    {"CLAUDE_CODE_MAX_RETRIES", "0"}};
  }
  static std::string bin(const char* agent) {
    return std::string(LUMO_TEST_AGENTS_DIR) + "/" + agent + "/node_modules/.bin";
  }
};

TEST_F(RealAgentUsageTest, ClaudeCodeWithoutAPlanReportsNoPlanLimits) {
  auto usage = refresh(bin("claude"), HarnessId::Claude, "default");
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "Claude Code's answer had no plan limits for this login");
}

TEST_F(RealAgentUsageTest, CodexWithoutASignInIsNotLoggedIn) {
  auto usage = refresh(bin("codex-acp"), HarnessId::Codex, "default");
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "not logged in");
}

}  // namespace
}  // namespace lumo::harness
