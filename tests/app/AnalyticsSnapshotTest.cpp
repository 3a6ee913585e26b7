// The daily snapshot over a real data folder (settings, chats, loops and chains written by their
// own stores) with the agents' detection standing in, and the quiet-agent watch on a fake clock.
#include "app/AnalyticsSnapshot.h"

#include "../platform/TurnTestSupport.h"
#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "chains/ChainStore.h"
#include "chains/LoopControl.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/registry/AgentDetection.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using SnapshotJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The agents as a test sets them up; an agent not set up is not installed.
class SetAgents final : public harness::AgentProbes {
 public:
  // Falls back to the plain status of the id, so a test fills in only the agents it cares about
  // and the rest read as not installed.
  records::HarnessStatus detect_harness(records::HarnessId id) const override {
    auto found = statuses.find(id);
    if (found != statuses.end()) return found->second;
    return records::harness_status_for(id);
  }
  // Goes through `kHarnessIds` rather than the map, so agents a test never set up are in the list
  // too, and the order does not depend on what was put into `statuses`.
  std::vector<records::HarnessStatus> detect_all() override {
    std::vector<records::HarnessStatus> all;
    for (records::HarnessId id : records::kHarnessIds)
      all.push_back(detect_harness(id));
    return all;
  }
  // An empty probe for whichever agent is asked; the versions a test wants seen go into the
  // `version` of its entry in `statuses`.
  harness::HarnessProbe version_probe(records::HarnessId) const override { return {}; }

  std::map<records::HarnessId, records::HarnessStatus> statuses;
};

// The fixture sets up one installation in a temporary folder. A test changes the config, the
// chats, `agents` or the probe values, calls `run_analytics_snapshot(inputs)`, and reads the
// outcome back from the queue with `recorded()` or `names()`.
class AnalyticsSnapshotTest : public ::testing::Test {
 protected:
  // `write_config` opens its file with an ofstream, which creates the file but not the folder
  // around it, so `.lumo` has to exist before a test body runs.
  AnalyticsSnapshotTest() { std::filesystem::create_directories(home.path() / ".lumo"); }

  // Replaces the whole file, so settings from an earlier call are gone. The stream is a temporary
  // that closes at the end of the statement, which means the text is on disk before the snapshot
  // reads it.
  void write_config(const SnapshotJson& config) {
    std::ofstream(home.path() / ".lumo/config.json") << config.dump();
  }
  // Saves the chat through the chat store instead of writing files by hand, so the snapshot meets
  // the layout the app itself writes. An empty `workspace` leaves the chat without a workspace id.
  void add_chat(const std::string& folder, const std::string& id, std::optional<std::string> workspace,
                std::string status = "idle", bool hidden = false, bool imported = false) {
    records::Session chat;
    chat.id = id;
    chat.folder = folder;
    chat.harness = "claude";
    chat.workspace_id = std::move(workspace);
    chat.status = std::move(status);
    chat.hidden = hidden;
    chat.imported = imported;
    store::save_session(data, folder, chat);
  }
  // The queued events' properties by name.
  std::map<std::string, SnapshotJson> recorded() const {
    // A later event replaces an earlier one of the same name, so after several snapshots in one
    // test this holds the latest of each. The map sorts by name, which loses the queue's order;
    // `names()` is there for that.
    std::map<std::string, SnapshotJson> out;
    for (const backend::AnalyticsEvent& event : analytics.queued())
      out[event.name] = SnapshotJson::parse(event.props);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const backend::AnalyticsEvent& event : analytics.queued())
      out.push_back(event.name);
    return out;
  }
  // A property of a recorded event, without the context the recorder adds.
  static SnapshotJson own(const SnapshotJson& props) {
    // Starts as an object, since a default value would be null and would not equal an empty
    // object. The ordered JSON type keeps the keys in the order they were added, and comparing two
    // such objects takes that order into account, so the tests that compare whole events also pin
    // the order of their properties.
    SnapshotJson out = SnapshotJson::object();
    for (const auto& [key, value] : props.items())
      if (!key.starts_with("ctx_")) out[key] = value;
    return out;
  }

  // The order of these members matters, because C++ constructs them from top to bottom: `data`
  // takes the folder, clock and log, `analytics` takes `data` and `sender`, and `inputs` comes
  // last because it takes nearly all of them. Moving one above something it uses would hand over
  // an object that is not constructed yet.
  testing::TempDir home;
  testing::CaptureLogger log;
  testing::FakeClock clock;
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  SetAgents agents;
  harness::NoAccounts accounts{home.path()};
  struct Probes final : SnapshotProbes {
    bool voice_on = false;
    bool is_muted = false;
    std::size_t voices = 0;
    // Two rather than zero, so a count that shows up in the event must have come from this probe.
    // The empty installation sets it to 0, while the test of the counts relies on the 2.
    std::size_t displays = 2;
    bool voice_running() override { return voice_on; }
    std::size_t voices_open() override { return voices; }
    bool mic_muted() override { return is_muted; }
    // Both properties are expected at the end of `snapshot_voice`, after the ones the snapshot
    // works out itself.
    nlohmann::ordered_json device_props() override {
      return SnapshotJson{{"echo_cancel", true}, {"echo_mode", "system"}};
    }
    std::size_t display_count() override { return displays; }
    // Asked by the usage rounds only.
    std::size_t working_chats() override { return 0; }
    bool hub_visible() override { return false; }
    bool hub_focused() override { return false; }
    void add_open_seconds(double) override {}
    void snapshot_job() override {}
  } probes;
  // Short names for the probe values, so a test can write `voice_on = true`. They are bound to
  // `probes` and have to stay below it.
  bool& voice_on = probes.voice_on;
  bool& muted = probes.is_muted;
  std::size_t& voices = probes.voices;
  std::size_t& displays = probes.displays;
  // Built once per test, before the test body. Values a test sets afterwards, such as `displays =
  // 0` or `agents.statuses`, still count, because the snapshot asks the probes and agents when it
  // runs.
  SnapshotInputs inputs{.data = data,
                        .analytics = analytics,
                        .agents = agents,
                        .accounts = accounts,
                        .clock = clock,
                        .log = log,
                        .probes = probes};
};

TEST_F(AnalyticsSnapshotTest, RecordsTheFourEventsInOrderWithDefaultsForAnEmptyInstallation) {
  displays = 0;
  run_analytics_snapshot(inputs);
  // Comparing the whole list checks the order and also that nothing beyond these four events was
  // queued.
  EXPECT_EQ(names(), (std::vector<std::string>{"snapshot_settings", "snapshot_voice", "agents_detected",
                                               "snapshot_counts"}));
  auto events = recorded();
  const SnapshotJson settings = own(events["snapshot_settings"]);
  // Counted after `own` has dropped the `ctx_` properties, so a change to the recorder's context
  // does not alter it; adding or removing a reported setting does.
  EXPECT_EQ(settings.size(), 35u);
  EXPECT_EQ(settings.begin().key(), "agent_chrome");
  EXPECT_EQ(settings["confirm_close_running"], false);
  EXPECT_EQ(settings["chat_width"], "wide");
  EXPECT_EQ(settings["branch_prefix_type"], "lumo");
  EXPECT_EQ(settings["default_agent"], "claude");
  EXPECT_EQ(settings["progress_per_project"], 3);
  EXPECT_EQ(settings["prompt_outline"], 10);
  EXPECT_EQ(own(events["snapshot_voice"]), (SnapshotJson{{"mode", "session"},
                                                         {"on", false},
                                                         {"muted", false},
                                                         {"silent", false},
                                                         {"voices_open", 0},
                                                         {"languages", 0},
                                                         {"echo_cancel", true},
                                                         {"echo_mode", "system"}}));
  EXPECT_EQ(own(events["snapshot_counts"]), (SnapshotJson{{"projects", 0},
                                                          {"chats", 0},
                                                          {"chats_running", 0},
                                                          {"chats_imported", 0},
                                                          {"workspaces", 0},
                                                          {"loops", 0},
                                                          {"chains", 0},
                                                          {"displays", 0},
                                                          {"notch", false}}));
}

TEST_F(AnalyticsSnapshotTest, SettingsOfTheWrongKindReportTheirDefaults) {
  struct Row {
    std::string key;
    SnapshotJson saved;
    SnapshotJson reported;
  };
  // Each row is a config with a single key. The whole number 7 is kept, but 2.5 and
  // 18446744073709551615, which is too large for a signed 64-bit integer, give the default 10. A
  // negative -2 passes through. For the width, a string of the right type but unknown value
  // becomes "other", and case counts: "Narrow" is unknown while "narrow" is known. A number there
  // is the wrong type and gives the default "wide".
  const Row rows[] = {
      {"prompt_outline", 2.5, 10},
      {"prompt_outline", 7, 7},
      {"prompt_outline", 18446744073709551615u, 10},
      {"progress_per_project", -2, -2},
      {"chat_width", "Narrow", "other"},
      {"chat_width", "narrow", "narrow"},
      {"chat_width", 3, "wide"},
      {"loops", "no", true},
      {"loops", false, false},
      {"fn_key", true, true},
  };
  for (const Row& row : rows) {
    // Several rows share a key, so a failure has to show the saved value as well to tell which row
    // it was.
    SCOPED_TRACE(row.key + " = " + row.saved.dump());
    write_config({{row.key, row.saved}});
    run_analytics_snapshot(inputs);
    // The rows run in one test and their events gather in the same queue; this works because
    // `recorded()` lets the latest `snapshot_settings` win.
    EXPECT_EQ(recorded()["snapshot_settings"][row.key], row.reported);
  }
}

TEST_F(AnalyticsSnapshotTest, TheVoiceAndItsSettingsAsTheyAre) {
  // `voice_mega` turns the mode from "session" into "mega", and the two languages are reported as
  // the number 2, not by their codes.
  write_config(
      {{"voice_mega", true}, {"silent", true}, {"voice_languages", SnapshotJson::array({"de", "fr"})}});
  voice_on = true;
  muted = true;
  voices = 3;
  run_analytics_snapshot(inputs);
  EXPECT_EQ(own(recorded()["snapshot_voice"]), (SnapshotJson{{"mode", "mega"},
                                                             {"on", true},
                                                             {"muted", true},
                                                             {"silent", true},
                                                             {"voices_open", 3},
                                                             {"languages", 2},
                                                             {"echo_cancel", true},
                                                             {"echo_mode", "system"}}));
}

TEST_F(AnalyticsSnapshotTest, EachAgentReportsInstalledSignedInAccountsBrokenAndAFoundVersion) {
  records::HarnessStatus claude = records::harness_status_for(records::HarnessId::Claude);
  claude.installed = true;
  claude.version = "2.1.3 (Claude Code)";
  claude.auth = {"subscription", ""};
  records::HarnessStatus codex = records::harness_status_for(records::HarnessId::Codex);
  codex.installed = true;
  codex.auth = {"none", ""};
  // A version text without a number in it, so no version can be taken from it and the
  // `codex_version` key is expected to be left out altogether.
  codex.version = "codex nightly";
  codex.broken = "the program does not start";
  agents.statuses = {{records::HarnessId::Claude, claude}, {records::HarnessId::Codex, codex}};
  run_analytics_snapshot(inputs);
  const SnapshotJson detected = own(recorded()["agents_detected"]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : detected.items())
    keys.push_back(key);
  // Ten keys reach just past the second agent: five for claude, four for codex, which has no
  // version, and then "gemini". That shows the agents' order and the missing key at once.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 10),
            (std::vector<std::string>{"claude", "claude_signed_in", "claude_accounts", "claude_broken",
                                      "claude_version", "codex", "codex_signed_in", "codex_accounts",
                                      "codex_broken", "gemini"}));
  EXPECT_EQ(detected["claude"], true);
  EXPECT_EQ(detected["claude_signed_in"], true);
  EXPECT_EQ(detected["claude_accounts"], 1);  // the built-in default account
  EXPECT_EQ(detected["claude_broken"], false);
  // Cut down from "2.1.3 (Claude Code)": the number is reported without the text after it.
  EXPECT_EQ(detected["claude_version"], "2.1.3");
  EXPECT_EQ(detected["codex"], true);
  EXPECT_EQ(detected["codex_signed_in"], false);
  EXPECT_EQ(detected["codex_broken"], true);
  // Asked with `contains`, since `detected` is const and indexing a const JSON object needs the
  // key to be there.
  EXPECT_FALSE(detected.contains("codex_version"));
  EXPECT_EQ(detected["pi"], false);
  EXPECT_EQ(detected["pi_signed_in"], false);
}

TEST_F(AnalyticsSnapshotTest, CountsTheChatsWorkspacesLoopsAndLiveChainsOfTheRecentProjects) {
  const std::string one = (home.path() / "one").string();
  const std::string two = (home.path() / "two").string();
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  // Three entries but two projects: the one without a folder is not counted.
  write_config({{"recent_projects",
                 SnapshotJson::array({{{"folder", one}}, {{"name", "no folder"}}, {{"folder", two}}})}});
  // Two chats in the root workspace (one without an id, one named "main"), one in a worktree.
  add_chat(one, "a", std::nullopt);
  add_chat(one, "b", "main", "running");
  add_chat(one, "c", "wt-1", "idle", false, true);
  // A hidden running chat counts as running but not among the chats.
  add_chat(two, "d", std::nullopt, "running", true);

  chains::LoopServices loops{data, clock, log};
  // Chats "a" and "c" get a loop each, which makes the expected 2.
  for (const char* sid : {"a", "c"}) {
    records::Loop loop;
    loop.folder = one;
    loop.sid = sid;
    loop.prompt = "check the build";
    loop.every_ms = 600'000;
    loop.by = "you";
    (void)chains::replace_chat_loop(loops, loop);
  }
  chains::ChainStore chain_store{data, clock, log};
  // One chain per status, each with its own new id. The running and the paused one count as live,
  // the done and the cancelled one do not, so `chains` is 2.
  for (const char* status : {"running", "paused", "done", "cancelled"}) {
    records::Chain chain;
    chain.id = chains::new_chain_id();
    chain.folder = one;
    chain.job = "ship it";
    chain.steps.push_back(records::ChainStep{});
    chain.steps.back().part = "build";
    chain.status = status;
    ASSERT_TRUE(chain_store.append_chain(chain));
  }

  run_analytics_snapshot(inputs);
  // The visible chats are a, b and c, hence 3. The running ones are b and the hidden d, hence 2,
  // and c is the one imported chat.
  EXPECT_EQ(own(recorded()["snapshot_counts"]), (SnapshotJson{{"projects", 2},
                                                              {"chats", 3},
                                                              {"chats_running", 2},
                                                              {"chats_imported", 1},
                                                              {"workspaces", 3},
                                                              {"loops", 2},
                                                              {"chains", 2},
                                                              {"displays", 2},
                                                              {"notch", false}}));
}

// A turn silent for 40 minutes is reported after 5, 15 and 30 minutes, each at the first watch
// round past it, and then no more.
TEST_F(AnalyticsSnapshotTest, AQuietTurnIsReportedOncePerLevelByTheWatch) {
  testing::TurnWorld world{clock};
  // The claim is what makes chat "a" have a running turn. It is taken before the clock moves, so
  // the silence is measured from minute 0, and it is held until the end of the test.
  platform::TurnClaim claim = world.claims.claim_chat_turn("a", platform::kClaimTimeout);
  AgentQuietWatch watch{world.turns, analytics, clock, log};
  watch.agent_quiet_watch();
  // Reads the queue afresh on each call, so `eventually` can poll it while the watch is adding
  // events.
  auto stalls = [&] {
    std::vector<SnapshotJson> out;
    for (const backend::AnalyticsEvent& event : analytics.queued())
      if (event.name == "stall") out.push_back(own(SnapshotJson::parse(event.props)));
    return out;
  };
  // Forty minutes in whole minutes. The watch may fall behind between the levels, but at each
  // level the clock holds still until the round there has run and the watch waits for its next
  // round: it times that from the end of the round, so a clock moved on meanwhile would put the
  // next round past the next level.
  std::size_t levels = 0;
  for (int minute = 1; minute <= 40; ++minute) {
    clock.advance(60s);
    if (minute == 5 || minute == 15 || minute == 30) {
      ++levels;
      // Waits for exactly as many reports as levels passed: 1 at minute 5, 2 at minute 15 and 3 at
      // minute 30.
      ASSERT_TRUE(testing::eventually([&] { return stalls().size() == levels; })) << "minute " << minute;
      // Read after the report has appeared, so that the larger number awaited next stands for a
      // wait begun after it, not for one from an earlier round.
      const std::uint64_t waits = clock.waits();
      ASSERT_TRUE(testing::eventually([&] { return clock.waits() > waits; }))
          << "the watch never waited again after minute " << minute;
    }
  }
  const std::vector<SnapshotJson> reported = stalls();
  // Ten more minutes have passed since the last level, so a fourth report would show here. It is
  // an ASSERT because the lines below index the three entries.
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(
      reported[0],
      (SnapshotJson{{"area", "agent"}, {"what", "quiet"}, {"after_ms", 300'000}, {"recovered", false}}));
  // The value is the level passed, in milliseconds: 15 minutes × 60 × 1000 = 900,000, and likewise
  // 300,000 for 5 minutes and 1,800,000 for 30.
  EXPECT_EQ(reported[1]["after_ms"], 900'000);
  EXPECT_EQ(reported[2]["after_ms"], 1'800'000);
  (void)world.claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
}

}  // namespace
}  // namespace lumo::app
