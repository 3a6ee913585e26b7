/*
 * Drives the cache of agent statuses with scripted probes and a fake clock, and checks when it
 * probes again, what it counts as a change and whom it tells. A full scan detects all six agents
 * and fills the cache; a quick check only probes versions and detects again the agents that moved.
 * Changes carry a login flag, which decides what the event, the analytics and the model refresh
 * receive. The tests count probe calls, so they show reused results as well as correct ones.
 * Reinstall targets, model hints and the list of installed agents are tested against the same
 * fixture.
 */
#include "harness/registry/AgentStatusCache.h"

#include "harness/registry/AgentReinstall.h"

#include "StatusCacheTestSupport.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <condition_variable>

namespace lumo::harness {
namespace {

using records::HarnessId;
using records::HarnessStatus;

using namespace detect_test;

// Every test gets a fresh, empty cache. The cache is declared last because members are built in
// order and destroyed in reverse, so its collaborators exist for as long as it does.
class AgentStatusCacheTest : public ::testing::Test {
 protected:
  // Counts full detections and quick probes separately. A test may edit an agent's scripted status
  // at any time, and the next detection sees it.
  ScriptedProbes probes;
  NoAccounts accounts;
  Updating updates;
  RecordingModels models;
  RecordingAgentAnalytics analytics;
  RecordingSink sink;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  AgentStatusCache cache{{probes, accounts, updates, models, analytics, sink, clock, log}};
};

// Detections rise by six per scan, so the count shows which calls scanned. At 59,999 ms the list
// is reused, and one millisecond later it is scanned again.
TEST_F(AgentStatusCacheTest, AScanIsReusedForAMinute) {
  AgentScan first = cache.current_agent_statuses(false);
  EXPECT_EQ(first.statuses.size(), 6u);
  // The first full scan has nothing to compare with and reports no changes.
  EXPECT_TRUE(first.changes.empty());
  EXPECT_EQ(probes.detections, 6);
  clock.advance(std::chrono::milliseconds(59'999));
  cache.current_agent_statuses(false);
  EXPECT_EQ(probes.detections, 6);
  clock.advance(std::chrono::milliseconds(1));
  cache.current_agent_statuses(false);
  EXPECT_EQ(probes.detections, 12);
  // Both dropping the cached list and passing true force a scan, whatever the age of the last one.
  cache.invalidate_agent_statuses();
  cache.current_agent_statuses(false);
  EXPECT_EQ(probes.detections, 18);
  cache.current_agent_statuses(true);
  EXPECT_EQ(probes.detections, 24);
}

TEST_F(AgentStatusCacheTest, ARecheckBeforeAnyScanIsAChangeAndLeavesTheNextListToAScan) {
  EXPECT_EQ(cache.recheck_agent_status(HarnessId::Codex), (AgentChange{true, HarnessId::Codex}));
  // The recheck stores its one status, but that partial list must not pass for a scan. The next
  // request detects all six, which makes 1 + 6 = 7.
  EXPECT_EQ(cache.cached_agent_statuses()->size(), 1u);
  cache.current_agent_statuses(false);
  EXPECT_EQ(probes.detections, 7);
}

TEST_F(AgentStatusCacheTest, ChangesAreAnnouncedWithWhetherTheSignInMoved) {
  // Sets the baseline that the edits below are compared with.
  cache.scan_agent_statuses();
  probes.of(HarnessId::Codex).version = "1.1.0";
  probes.of(HarnessId::Claude).auth = {"none", "not logged in"};
  probes.of(HarnessId::Claude).auth.detail = "signed out";
  AgentScan scan = cache.scan_agent_statuses();
  // Claude's sign-in moved, so its flag is true; Codex only has a new version, so its flag is
  // false. Changes follow the order of the agents, not that of the edits.
  EXPECT_EQ(scan.changes, (std::vector<AgentChange>{{true, HarnessId::Claude}, {false, HarnessId::Codex}}));

  // Announces the cached status, so the version sent is the 1.1.0 found by the scan above.
  cache.announce_agent_changes(HarnessId::Codex, "default", false);
  cache.recheck_and_announce(HarnessId::Claude, "default", false);  // nothing new: no announcement
  probes.of(HarnessId::Claude).auth = {"subscription", "Claude Pro/Max (Claude Code login)"};
  cache.recheck_and_announce(HarnessId::Claude, "default", false);
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].first, "lumo://agents");
  EXPECT_EQ(sink.events[0].second["id"], "codex");
  EXPECT_EQ(sink.events[0].second["status"]["version"], "1.1.0");
  EXPECT_EQ(sink.events[0].second["account"], "default");
  EXPECT_EQ(sink.events[0].second["login"], false);
  EXPECT_EQ(sink.events[1].second["login"], true);
  ASSERT_EQ(analytics.tracked.size(), 2u);
  EXPECT_EQ(analytics.tracked[0].second.dump(), R"({"harness":"codex","signed_in":false,"action":"installed"})");
  // The action follows the login flag: "installed" where it is false, "signed_in" where it is
  // true.
  EXPECT_EQ(analytics.tracked[1].second.dump(), R"({"harness":"claude","signed_in":true,"action":"signed_in"})");
  // Only the sign-in change led to a model refresh; the Codex announcement without a login change
  // didn't.
  EXPECT_EQ(models.passes, (std::vector<std::pair<HarnessId, std::string>>{{HarnessId::Claude, "default"}}));
}

// The event still goes out with a null status, but analytics gets nothing, and the log shows
// "(none)" for each missing value.
TEST_F(AgentStatusCacheTest, AnAgentWithoutAStatusIsAnnouncedAsNull) {
  cache.announce_agent_changes(HarnessId::Pi, "work", true);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].second.dump(), R"({"id":"pi","status":null,"account":"work","login":true})");
  EXPECT_TRUE(analytics.tracked.empty());
  EXPECT_EQ(log.lines().back(), "[lumo] agent pi (work) changed: installed=(none) auth=(none) version=(none) login=true");
}

// While an update runs, the program may be missing for a moment. Scans, rechecks and quick checks
// therefore leave that agent's cached status alone.
TEST_F(AgentStatusCacheTest, AnAgentBeingUpdatedKeepsItsStatus) {
  cache.scan_agent_statuses();
  updates.running = HarnessId::Codex;
  probes.of(HarnessId::Codex).installed = false;
  AgentScan scan = cache.scan_agent_statuses();
  EXPECT_TRUE(scan.changes.empty());
  // Index 1 is Codex. The probe now says it isn't installed, but the status from before the update
  // is kept.
  EXPECT_TRUE(scan.statuses[1].installed);
  EXPECT_EQ(cache.recheck_agent_status(HarnessId::Codex), std::nullopt);
  EXPECT_EQ(cache.quick_check_agent(true, HarnessId::Codex), std::nullopt);
  // Its model refresh waits for the update's end.
  cache.refresh_models_in_background(HarnessId::Codex, "default");
  EXPECT_EQ(updates.deferred.size(), 1u);
  EXPECT_TRUE(models.passes.empty());
}

// A quick check is cheap but limited to one in three seconds. Full detection follows only for an
// agent whose probe differs from the cached status.
TEST_F(AgentStatusCacheTest, QuickChecksProbeVersionsAndRecheckOnlyWhatMoved) {
  EXPECT_EQ(cache.quick_check_agents().size(), 6u);  // nothing cached: a scan
  EXPECT_EQ(probes.probes, 0);
  clock.advance(std::chrono::seconds(5));
  cache.quick_check_agents();
  EXPECT_EQ(probes.probes, 6);
  EXPECT_EQ(probes.detections, 6);
  clock.advance(std::chrono::seconds(2));
  cache.quick_check_agents();
  // Two seconds after the last quick check the cached list is returned without probing.
  EXPECT_EQ(probes.probes, 6);  // turned away within 3 seconds

  probes.of(HarnessId::Pi).path = "/elsewhere/pi";
  // Brings the time since the last quick check that ran to exactly three seconds, which is enough.
  clock.advance(std::chrono::seconds(1));
  std::vector<HarnessStatus> list = cache.quick_check_agents();
  EXPECT_EQ(probes.probes, 12);
  // Six from the first scan and one for pi, the only agent whose path changed.
  EXPECT_EQ(probes.detections, 7);
  // The returned list already holds the result of the recheck.
  EXPECT_EQ(list[5].path, "/elsewhere/pi");
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].second["id"], "pi");
  EXPECT_EQ(sink.events[0].second["login"], false);
  // Searches the whole log, since announcing the change adds lines of its own.
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "[lumo] agent pi: the program moved (quick check) → re-checked"),
            log.lines().end());
}

// The target is found in steps: the application bundle around the program, then the cached
// command, then a fresh detection. The detection counts show how far each call had to go.
TEST_F(AgentStatusCacheTest, AReinstallOpensTheBundleElseTheKnownCommand) {
  using platform::PathStyle;
  // The program lies inside a bundle, so the target is the .app folder above it and the command
  // stays empty.
  const std::filesystem::path in_bundle = "/Applications/OpenCode.app/Contents/MacOS/opencode-cli";
  EXPECT_EQ(reinstall_target(HarnessId::OpenCode, in_bundle, std::nullopt, probes, PathStyle::Posix),
            (ReinstallTarget{std::filesystem::path("/Applications/OpenCode.app"), ""}));
  EXPECT_EQ(probes.detections, 0);

  // The cached record's command first; without one a fresh probe's, present or not.
  HarnessStatus cached = probes.of(HarnessId::Codex);
  cached.reinstall_command = "npm install -g @openai/codex";
  probes.of(HarnessId::Codex).reinstall_command = "fresh command";
  EXPECT_EQ(reinstall_target(HarnessId::Codex, "/bin/codex", cached, probes, PathStyle::Posix).command,
            "npm install -g @openai/codex");
  EXPECT_EQ(probes.detections, 0);
  // An empty cached command counts as none, so the next call has to detect.
  cached.reinstall_command.clear();
  EXPECT_EQ(reinstall_target(HarnessId::Codex, std::nullopt, cached, probes, PathStyle::Posix).command, "fresh command");
  probes.of(HarnessId::Codex).reinstall_command.clear();
  // With neither a bundle nor any command the result is an empty target.
  EXPECT_EQ(reinstall_target(HarnessId::Codex, std::nullopt, std::nullopt, probes, PathStyle::Posix),
            ReinstallTarget{});
  EXPECT_EQ(probes.detections, 2);
}

// One scan sets up a different lack for each agent, and the hint names the step that would fix it.
TEST_F(AgentStatusCacheTest, ModelHintsSayWhatTheAgentLacks) {
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Codex, "default"), std::nullopt);  // nothing cached
  probes.of(HarnessId::Codex).auth = {"none", "not logged in"};
  probes.of(HarnessId::Claude).auth = {"none", "not logged in"};
  probes.of(HarnessId::Pi).installed = false;
  probes.of(HarnessId::Pi).broken_needs = "node";
  probes.of(HarnessId::Cursor).installed = false;
  probes.of(HarnessId::Cursor).broken = "exited with code 1";
  probes.of(HarnessId::OpenCode).installed = false;
  probes.of(HarnessId::Gemini).installed = false;
  probes.of(HarnessId::Gemini).broken_needs = "git";
  cache.scan_agent_statuses();
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Codex, "default"), "Connect Codex to see its models");
  // The scanned status belongs to the default account and says nothing about another one.
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Codex, "work"), std::nullopt);
  // Being signed out gives no hint for Claude, although it does for Codex.
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Claude, "default"), std::nullopt);
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Pi, "default"), "Install Node.js to see pi's models");
  // A program that is present but fails asks for a reinstall; one that is simply absent, as
  // OpenCode below, asks for an install.
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Cursor, "default"), "Reinstall Cursor to see its models");
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::OpenCode, "default"), "Install OpenCode to see its models");
  EXPECT_EQ(cache.models_unavailable_hint(HarnessId::Gemini, "default"), "Install Git for Windows to see Antigravity's models");
  // The hint's quick check is skipped for a minute after any probe.
  cache.models_hint_after_quick_check(HarnessId::Codex, "default");
  // The scan above counts as a probe, and no time has passed since.
  EXPECT_EQ(probes.probes, 0);
  clock.advance(std::chrono::seconds(60));
  cache.models_hint_after_quick_check(HarnessId::Codex, "default");
  // Only the agent asked about is probed, not all six.
  EXPECT_EQ(probes.probes, 1);
}

TEST(AgentStatusChangesTest, OnlyInstallSignInAndAccountCountAsLogin) {
  HarnessStatus before = records::harness_status_for(HarnessId::Claude);
  HarnessStatus hint = before;
  // A changed update command is still a change, though not one of the sign-in.
  hint.update_command = "claude update";
  HarnessStatus account = before;
  account.account = "a@b.c";
  EXPECT_TRUE(agent_status_changes({before}, {before}).empty());
  EXPECT_EQ(agent_status_changes({hint}, {before}), (std::vector<AgentChange>{{false, HarnessId::Claude}}));
  EXPECT_EQ(agent_status_changes({account}, {before}), (std::vector<AgentChange>{{true, HarnessId::Claude}}));
  // An agent with no earlier status counts as changed, with the login flag set.
  EXPECT_EQ(agent_status_changes({before}, {}), (std::vector<AgentChange>{{true, HarnessId::Claude}}));
}

}  // namespace
}  // namespace lumo::harness

namespace lumo::harness {
namespace {

// The cached list also holds agents that aren't installed; they are filtered out and the order of
// the rest is kept.
TEST_F(AgentStatusCacheTest, InstalledAgentsScanOnceWhenNothingIsCached) {
  probes.of(HarnessId::Codex).installed = false;
  probes.of(HarnessId::Cursor).installed = false;
  const std::vector<HarnessId> expected{HarnessId::Claude, HarnessId::Gemini, HarnessId::OpenCode, HarnessId::Pi};
  EXPECT_EQ(installed_agents(cache), expected);
  EXPECT_EQ(probes.detections, 6);
  probes.of(HarnessId::Pi).installed = false;
  EXPECT_EQ(installed_agents(cache), expected);  // the cached list, at any age
  // No further detection ran, so pi is still listed although its probe now says otherwise.
  EXPECT_EQ(probes.detections, 6);
}

}  // namespace
}  // namespace lumo::harness
