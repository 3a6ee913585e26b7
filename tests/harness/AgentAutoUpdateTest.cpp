/*
 * Checks how newer agent versions are learned, applied and rescheduled, using a fake server and
 * scripted agents. The path is followed from the bottom up: a reply body becomes a version list,
 * update_agents walks that list one agent at a time, and AgentAutoUpdater turns the result of a
 * pass into the wait before the next one. PassRig runs a pass against a turn registry that a test
 * can fill, while WorkerRig plays the rounds behind the updater. In the updater tests time moves
 * when the fake clock is advanced, so back-to-back run_once calls happen at one instant.
 */
#include "harness/updates/AgentAutoUpdate.h"

#include "../backend/FakeBackend.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "UpdateTestRig.h"
#include "backend/HttpClient.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using records::HarnessId;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

TEST(LatestAgentVersions, ReadFromTheReply) {
  // An empty optional means the body could not be parsed as JSON; an empty list means it was JSON
  // but held nothing usable. The two must stay apart, because the updater skips the pass for the
  // first and still runs it for the second.
  struct Case {
    std::string body;
    std::optional<LatestAgentVersions> list;
  };
  // An unusable entry is dropped without losing its neighbours: version 3 is a number, so opencode
  // goes, and gemini goes although its version is a string, while claude and pi stay. The ok field
  // must be the boolean true; left out or given as a string, it empties the list.
  const Case cases[] = {
      {R"({"ok":true,"agents":{"codex":{"version":"0.173.0"}}})", LatestAgentVersions{{HarnessId::Codex, "0.173.0"}}},
      {R"({"ok":true,"agents":{"pi":{"version":"1.9.2"},"claude":{"version":"2.1.5"},"gemini":{"version":"1.0.0"},)"
       R"("opencode":{"version":3}}})",
       LatestAgentVersions{{HarnessId::Claude, "2.1.5"}, {HarnessId::Pi, "1.9.2"}}},
      {R"({"agents":{"codex":{"version":"0.173.0"}}})", LatestAgentVersions{}},
      {R"({"ok":"true","agents":{"codex":{"version":"0.173.0"}}})", LatestAgentVersions{}},
      {R"([1,2])", LatestAgentVersions{}},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_latest_agent_versions(c.body), c.list) << c.body;
  // Both trailing slashes go before the path is added, so the result has no doubled slash.
  EXPECT_EQ(latest_agent_versions_url("https://api.example//"), "https://api.example/v1/agents/latest");
}

TEST(LatestAgentVersions, FetchedFromTheServer) {
  backend::FakeBackend server;
  // The scenario's replies are used up in order, so the three fetches below can't be swapped.
  ASSERT_TRUE(server.start(backend::FakeBackend::scenario("agents-latest"))) << server.error;
  CaptureLogger log;
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  auto http = backend::HttpClient::create(runtime, log);
  ASSERT_TRUE(http.has_value());
  // First the reply, then a 503, then a body that isn't JSON.
  EXPECT_EQ(fetch_latest_agent_versions(**http, server.base() + "/"),
            (LatestAgentVersions{{HarnessId::Codex, "0.173.0"}, {HarnessId::Pi, "1.9.2"}}));
  // A 503 and an unreadable body both come back as an empty optional, so the caller sees one kind
  // of failure.
  EXPECT_EQ(fetch_latest_agent_versions(**http, server.base()), std::nullopt);
  EXPECT_EQ(fetch_latest_agent_versions(**http, server.base()), std::nullopt);
  auto seen = server.requests_to("GET", "/v1/agents/latest");
  // Three requests for three calls: a failed fetch isn't retried inside the call.
  EXPECT_EQ(seen.size(), 3u);
  (*http)->close();
  runtime.shutdown();
}

// Members are built in the order written, so what turns and updates are given must stay above
// them. The lister captures this rig's address, so a copied rig would count its listings in the
// old one.
struct PassRig {
  FakeClock clock;
  CaptureLogger log;
  NoAgentProcesses processes;
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, processes, kept};
  AgentUpdates updates{turns, clock, log, {}};
  int listings = 0;
  // An empty vector inside a filled optional says that listing worked and found no program, which
  // is different from having no listing at all.
  ProgramLister lister = [this] {
    ++listings;
    return std::optional<std::vector<platform::RunningProgram>>(std::vector<platform::RunningProgram>{});
  };

  // The registry's lock is taken first and handed to put; it is released on return. The turn stays
  // registered afterwards, so the rig counts as busy from here on.
  void start_turn() {
    auto held = turns.lock();
    (void)turns.put(held, "chat", turns.new_running_turn());
  }
};

TEST(UpdatePassTest, AgentsInOrderAndWhatStopsThePass) {
  const LatestAgentVersions list = {{HarnessId::Claude, "2.1.5"}, {HarnessId::Codex, "0.173.0"},
                                    {HarnessId::OpenCode, "1.19.6"}, {HarnessId::Pi, "1.9.2"}};
  struct Case {
    // Agents left out of this map answer skipped.
    std::map<HarnessId, AgentUpdateOutcome> outcomes;
    UpdatePass result;
    std::vector<HarnessId> asked;
  };
  auto busy_agent = AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent("x"));
  auto busy_chat = AgentUpdateOutcome::busy_with(AgentUpdateBusy::chat());
  // An agent in use doesn't end the pass: in the second case Claude is busy, all four are still
  // asked, and Codex being done doesn't hide the Agent result. A running chat does end it: in the
  // third case Codex reports one, so OpenCode and Pi are not asked.
  const Case cases[] = {
      {{}, UpdatePass::Clear, {HarnessId::Claude, HarnessId::Codex, HarnessId::OpenCode, HarnessId::Pi}},
      {{{HarnessId::Claude, busy_agent}, {HarnessId::Codex, AgentUpdateOutcome::done(true)}},
       UpdatePass::Agent,
       {HarnessId::Claude, HarnessId::Codex, HarnessId::OpenCode, HarnessId::Pi}},
      {{{HarnessId::Codex, busy_chat}}, UpdatePass::Chat, {HarnessId::Claude, HarnessId::Codex}},
  };
  for (const Case& c : cases) {
    PassRig rig;
    std::vector<HarnessId> asked;
    auto result = update_agents(rig.updates, rig.lister, list,
                                [&](HarnessId agent, std::string_view, const auto& processes) {
                                  // The single listing made for the pass is what reaches the
                                  // callback for each agent.
                                  EXPECT_TRUE(processes.has_value());
                                  asked.push_back(agent);
                                  auto it = c.outcomes.find(agent);
                                  return it == c.outcomes.end() ? AgentUpdateOutcome::skipped() : it->second;
                                });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(rig.listings, 1);  // the programs are listed once per pass
  }
}

TEST(UpdatePassTest, ATurnStopsThePassBeforeTheNextAgent) {
  PassRig rig;
  std::vector<HarnessId> asked;
  auto one = [&](HarnessId agent, std::string_view, const auto&) {
    asked.push_back(agent);
    // The callback still returns skipped, so it is the registry, looked at again before Pi, that
    // ends the pass.
    rig.start_turn();  // a chat starts while the first agent is looked at
    return AgentUpdateOutcome::skipped();
  };
  EXPECT_EQ(update_agents(rig.updates, rig.lister, {{HarnessId::Claude, "1.0.0"}, {HarnessId::Pi, "1.0.0"}}, one),
            UpdatePass::Chat);
  EXPECT_EQ(asked, std::vector<HarnessId>{HarnessId::Claude});
  // A turn already running: nothing is looked at, nothing listed.
  asked.clear();
  // The turn put in by the first pass is still registered, so this second pass starts busy. The
  // count is kept to show that it doesn't grow.
  int listings = rig.listings;
  EXPECT_EQ(update_agents(rig.updates, rig.lister, {{HarnessId::Claude, "1.0.0"}}, one), UpdatePass::Chat);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(rig.listings, listings);
}

// Acts as the rounds that the updater calls, counting fetches and passes. Both are answered from
// fields that a test sets beforehand.
struct WorkerRig final : AgentUpdateRounds {
  std::optional<LatestAgentVersions> fetch_latest() override {
    ++fetches;
    return reply;
  }
  UpdatePass update_pass(const LatestAgentVersions&) override {
    // Results are taken from the front, one per pass; once they run out, passes come back Clear.
    UpdatePass result = results.empty() ? UpdatePass::Clear : results.front();
    if (!results.empty()) results.erase(results.begin());
    ++passes;
    return result;
  }

  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  int fetches = 0;
  std::optional<LatestAgentVersions> reply = LatestAgentVersions{{HarnessId::Codex, "0.173.0"}};
  std::vector<UpdatePass> results;
  int passes = 0;
  // Kept last because it is handed the clock, log and data folder above as well as the rig itself,
  // and it is then also destroyed before them.
  AgentAutoUpdater updater{AgentAutoUpdater::Parts{clock, log, data, *this}};
};

TEST(AgentAutoUpdaterTest, BackOffWhileAnAgentStaysInUse) {
  WorkerRig rig;
  using std::chrono::seconds;
  // Five Agent results climb through 5, 15, 30 and 60 minutes and then stay at 60. Chat waits 5
  // minutes and Clear six hours, after which the next Agent result starts at 5 minutes again.
  rig.results = {UpdatePass::Agent, UpdatePass::Agent, UpdatePass::Agent, UpdatePass::Agent, UpdatePass::Agent,
                 UpdatePass::Chat,  UpdatePass::Clear, UpdatePass::Agent};
  std::vector<seconds> waits;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(rig.updater.run_once());
    // The first six waits add up to 10500 seconds, under six hours, so the seventh call still uses
    // the first list. The 21600 after it make the eighth call fetch anew.
    rig.clock.advance(waits.back());
  }
  EXPECT_EQ(waits, (std::vector<seconds>{seconds(300), seconds(900), seconds(1800), seconds(3600), seconds(3600),
                                         seconds(300), seconds(21600), seconds(300)}));
  EXPECT_EQ(rig.log.lines()[0], "[lumo] agent updates: an agent was running \u2014 again in 5 min");
  EXPECT_EQ(rig.log.lines()[5], "[lumo] agent updates: a chat was running \u2014 again in 5 min");
  // The list was fetched at the first pass and again once six hours had passed.
  EXPECT_EQ(rig.fetches, 2);
}

TEST(AgentAutoUpdaterTest, ChatWaitsUseNoBackOffStep) {
  WorkerRig rig;
  rig.results = {UpdatePass::Chat, UpdatePass::Chat, UpdatePass::Agent};
  EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(300));
  EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(300));
  // Had the two chat waits counted as steps, this would be 900.
  EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(300));  // the first back-off step
  EXPECT_EQ(rig.fetches, 1);
}

TEST(AgentAutoUpdaterTest, SettingAndSilentServer) {
  struct Case {
    std::string config;
    bool on;
  };
  // Just the JSON value false turns updates off; the string "false" and a missing key leave them
  // on.
  const Case cases[] = {
      {R"({"agents_auto_update": false})", false},
      {R"({"agents_auto_update": "false"})", true},
      {R"({"agents_auto_update": true})", true},
      {R"({})", true},
  };
  for (const Case& c : cases) {
    WorkerRig rig;
    std::filesystem::create_directories(rig.home / ".lumo");
    testing::write_text(rig.home / ".lumo" / "config.json", c.config);
    // The wait is six hours either way, so the counters below are what tells off from on.
    EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(21600));
    EXPECT_EQ(rig.fetches, c.on ? 1 : 0) << c.config;
    EXPECT_EQ(rig.passes, c.on ? 1 : 0) << c.config;
  }
  WorkerRig rig;
  rig.reply = std::nullopt;
  EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(21600));
  EXPECT_EQ(rig.log.lines(), std::vector<std::string>{"[lumo] agent updates: Lumo's server didn't answer \u2014 next time"});
  EXPECT_EQ(rig.passes, 0);
  // Silent, then answering: the next turn asks again at once.
  rig.reply = LatestAgentVersions{};
  // The clock hasn't moved since the failure, so a failed fetch isn't remembered the way a list
  // is. An empty list counts as an answer and still gets its pass.
  EXPECT_EQ(rig.updater.run_once(), std::chrono::seconds(21600));
  EXPECT_EQ(rig.fetches, 2);
  EXPECT_EQ(rig.passes, 1);
}

TEST(AgentAutoUpdaterTest, StartUpAnnouncesCutOffUpdatesAndStops) {
  WorkerRig rig;
  AgentUpdateFiles files(rig.home.path());
  // Written with Pi first, while the events below come with Claude first, so their order doesn't
  // follow the order of writing.
  ASSERT_TRUE(write_update_marker(files, HarnessId::Pi, "1.9.1", "1.9.2", "npm", 1, rig.clock, rig.log));
  ASSERT_TRUE(write_update_marker(files, HarnessId::Claude, "2.1.4", "2.1.5", "native", 1, rig.clock, rig.log));
  RecordedEvents events;
  // The events are compared right after this call with no waiting, so they must be sent before it
  // returns.
  run_agent_auto_update(rig.updater, files, events, rig.clock, rig.log);
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://agent-updated", R"({"harness":"claude","ok":false})"},
                                 {"lumo://agent-updated", R"({"harness":"pi","ok":false})"}}));
  // The worker waits its first minute on the fake clock; stopping it ends it at once.
  rig.updater.stop();
  EXPECT_EQ(rig.fetches, 0);
}

}  // namespace
}  // namespace lumo::harness
