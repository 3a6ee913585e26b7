/*
 * Drives the commands for agents' statuses, model lists, updates, reinstalls and the choice of an
 * agent for a new chat over the bridge, with scripted probes in place of real agents. A status
 * request goes to the cache, which answers from its last scan or probes again, and sends changes
 * to the recording sink and models. The tests set what the probes find, move the clock by hand,
 * then compare the replies with the probe counts and the recordings. A probe changed after a scan
 * stays unseen until the cache looks again, so the order of change, clock step and call decides
 * each result.
 */
#include "commands/AgentStatusCommands.h"

#include "../harness/StatusCacheTestSupport.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "RecordedAnalytics.h"
#include "commands/ModelCatalogCommands.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/models/ModelLimits.h"
#include "harness/registry/NewChatAgent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>

namespace lumo::commands {
namespace {

using nlohmann::json;
using records::HarnessId;
using namespace harness::detect_test;

class AgentStatusCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    stand_ins.agent_statuses = &cache;
    stand_ins.agent_readiness = &readiness;
    stand_ins.analytics = &actions;
    // Every agent starts out signed in with a key, so a test changes only the agents it is about.
    for (HarnessId id : records::kHarnessIds) probes.of(id).auth = {"api_key", "key"};
    add_agent_status_commands(*registry);
    add_model_catalog_commands(*registry);
    start_bridge();
  }

  // Picks the agents' events out of all that were sent, in order of arrival. Each payload goes
  // through text into the json type the tests compare with.
  std::vector<json> agent_events() {
    std::lock_guard guard(sink.mutex);
    std::vector<json> found;
    for (const auto& [name, payload] : sink.events)
      if (name == "lumo://agents") found.push_back(json::parse(payload.dump()));
    return found;
  }
  // The passes are copied under the lock, as a refresh may be recorded from another thread.
  std::vector<std::pair<HarnessId, std::string>> refreshes() {
    std::lock_guard guard(models.mutex);
    return models.passes;
  }

  // The cache is built from the fakes above it and readiness from the cache, so these must keep
  // their order.
  ScriptedProbes probes;
  harness::NoAccounts accounts;
  Updating updates;
  RecordingModels models;
  RecordingAgentAnalytics analytics;
  RecordingSink sink;
  lumo::testing::RecordedAnalytics actions;
  harness::AgentStatusCache cache{{probes, accounts, updates, models, analytics, sink, clock, log}};
  harness::StatusCacheReadiness readiness{cache};
};

TEST_F(AgentStatusCommandsTest, StatusesComeFromTheCacheForAMinuteAndChangesAreAnnouncedOnce) {
  probes.of(HarnessId::Codex).auth = {"none", "not logged in"};
  json first = value("harness_status", json::object());
  // The tests rely on the order of the six rows: Claude Code is 0, Codex 1 and pi 5.
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0]["id"], "claude");
  EXPECT_EQ(first[5]["id"], "pi");
  EXPECT_EQ(first[1]["installed"], true);
  // The first list of a run has nothing to compare with.
  EXPECT_TRUE(agent_events().empty());
  // One detection for each agent makes six for a full scan; the counts below grow by that step.
  EXPECT_EQ(probes.detections, 6);

  // The user signs in to Codex: a list under a minute old is served as it is...
  probes.of(HarnessId::Codex).auth = {"chatgpt", "a@b.c"};
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(value("harness_status", {{"fresh", false}})[1]["auth"]["kind"], "none");
  EXPECT_EQ(probes.detections, 6);
  EXPECT_TRUE(agent_events().empty());

  // ...and a fresh one sees the sign-in, once, with the catalogue refresh it calls for.
  EXPECT_EQ(value("harness_status", {{"fresh", true}})[1]["auth"]["kind"], "chatgpt");
  // The fresh call scans all six again, not just Codex: 6 + 6 = 12.
  EXPECT_EQ(probes.detections, 12);
  auto events = agent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], "codex");
  EXPECT_EQ(events[0]["status"]["auth"]["kind"], "chatgpt");
  // The sign-in went from "none" to "chatgpt", which marks the event as a login and starts the
  // refresh of Codex's default account.
  EXPECT_EQ(events[0]["login"], true);
  EXPECT_EQ(refreshes(), (std::vector<std::pair<HarnessId, std::string>>{{HarnessId::Codex, "default"}}));

  // A new version alone is announced without a refresh, once the minute has passed.
  probes.of(HarnessId::Pi).version = "2.0.0";
  // Exactly 60 seconds after the last scan the list already counts as old; 59 seconds above did
  // not.
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(value("harness_status", json::object())[5]["version"], "2.0.0");
  events = agent_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["id"], "pi");
  EXPECT_EQ(events[1]["login"], false);
  EXPECT_EQ(refreshes().size(), 1u);
  // This list comes right after the scan, and the version it already announced isn't announced
  // again.
  value("harness_status", json::object());
  EXPECT_EQ(agent_events().size(), 2u);
}

// Two counters tell the work apart: detections are full checks of an agent, probes the light ones.
TEST_F(AgentStatusCommandsTest, AQuickCheckProbesAtMostOnceInThreeSecondsAndRechecksWhatMoved) {
  // Nothing cached: a full scan.
  EXPECT_EQ(value("agents_quick_check", json::object()).size(), 6u);
  EXPECT_EQ(probes.detections, 6);
  EXPECT_EQ(probes.probes, 0);

  // No time has passed since the full scan, yet the light probes run: the scan doesn't start the
  // three-second wait, a round of light probes does.
  EXPECT_EQ(value("agents_quick_check", json::object()).size(), 6u);
  EXPECT_EQ(probes.probes, 6);
  probes.of(HarnessId::Claude).path = "/opt/claude/bin/claude";
  // Two seconds after that round the old answer is served, so the moved path isn't seen yet.
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(value("agents_quick_check", json::object())[0]["path"], "/bin/claude");
  EXPECT_EQ(probes.probes, 6);

  // 2 + 1 = 3 seconds: the limit itself is enough for a new round, which brings the probes to 12.
  clock.advance(std::chrono::seconds(1));
  json moved = value("agents_quick_check", json::object());
  EXPECT_EQ(probes.probes, 12);
  EXPECT_EQ(moved[0]["path"], "/opt/claude/bin/claude");
  EXPECT_EQ(probes.detections, 7);  // only Claude Code was probed in full again
  ASSERT_EQ(agent_events().size(), 1u);
  EXPECT_EQ(agent_events()[0]["id"], "claude");
}

TEST_F(AgentStatusCommandsTest, AModelListThatCantBeShownSaysWhatTheAgentLacks) {
  probes.of(HarnessId::Codex).auth = {"none", "not logged in"};
  probes.of(HarnessId::Pi).installed = false;
  // A program the agent needs is missing, so the message asks for Node.js. Cursor below lacks no
  // such program and is itself to be installed.
  probes.of(HarnessId::Pi).broken_needs = "node";
  probes.of(HarnessId::Cursor).installed = false;
  // Reads the statuses after the changes above, so that the cache holds them when the model lists
  // are asked for.
  value("harness_status", json::object());
  struct Case {
    json args;
    std::string error;
  };
  // Codex isn't signed in, but without `refresh` the reply is about the argument: arguments are
  // checked before the agent's state. Names must match in case too.
  const Case cases[] = {
      {{{"harness", "codex"}, {"refresh", false}}, "Connect Codex to see its models"},
      {{{"harness", "codex"}, {"account", "default"}, {"refresh", false}}, "Connect Codex to see its models"},
      {{{"harness", "pi"}, {"refresh", true}}, "Install Node.js to see pi's models"},
      {{{"harness", "cursor"}, {"refresh", false}}, "Install Cursor to see its models"},
      {{{"harness", "foo"}, {"refresh", false}}, "unknown harness foo"},
      {{{"harness", "Claude"}, {"refresh", false}}, "unknown harness Claude"},
      {{{"harness", "codex"}},
       "invalid args `refresh` for command `models_catalog`: command models_catalog missing required key "
       "refresh"},
      {{{"harness", 3}, {"refresh", false}},
       "invalid args `harness` for command `models_catalog`: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("models_catalog", c.args), c.error) << c.args.dump();
  EXPECT_EQ(error("connection_test", {{"harness", "foo"}, {"name", "work"}}), "unknown harness foo");
  EXPECT_EQ(error("harness_status", {{"fresh", "yes"}}),
            "invalid args `fresh` for command `harness_status`: invalid type: string \"yes\", expected a boolean");
}

// Catalogue sources with no public catalogue, no keys and no updates running; each fake below
// gives its own protocol probe.
class ProbeOnlySources : public harness::ModelCatalogSources {
 public:
  harness::PublicModelLimits public_limits() override { return {}; }
  std::optional<std::string> api_key(const records::Account&) override { return std::nullopt; }
  bool agent_update_running(HarnessId) override { return false; }
};

// A catalogue probe that finds the agent's launcher gone since its status was read.
class LauncherGone final : public ProbeOnlySources {
 public:
  Result<nlohmann::ordered_json> acp_probe_models(HarnessId, std::string_view,
                                                  const platform::EnvPairs&) override {
    // The "acp probe: " prefix is there to be taken off on the way to the page, and the kind to
    // arrive as "not_installed".
    return Error("acp probe: Cursor is not installed (no ACP launcher found)", base::ErrorKind::NotInstalled);
  }
};

TEST_F(AgentStatusCommandsTest, AModelListsFailureReachesThePageWithItsKind) {
  LauncherGone gone;
  harness::ContextWindowTable windows{data, accounts};
  // The version lookup given here finds none, so no Claude Code program is needed.
  harness::ClaudeCliVersion version{clock, [] { return std::optional<std::string>(); }};
  harness::ModelCatalogs catalogs{{data, accounts, windows, version, *stand_ins.http, {}, gone}};
  stand_ins.catalogs = &catalogs;
  // This scan finds Cursor installed and signed in, so the model list gets past the status check
  // and the failure comes from the probe itself.
  value("harness_status", json::object());
  json frame = invoke("models_catalog", {{"harness", "cursor"}, {"refresh", true}});
  EXPECT_EQ(frame["ok"], false);
  // The words are put as the page shows them; the kind stays.
  EXPECT_EQ(frame["error"], "Cursor is not installed (no ACP launcher found)");
  EXPECT_EQ(frame["kind"], "not_installed");
}

// A protocol agent's catalogue probe that hangs until the test lets it go.
class HeldProbe final : public ProbeOnlySources {
 public:
  Result<nlohmann::ordered_json> acp_probe_models(HarnessId, std::string_view,
                                                  const platform::EnvPairs&) override {
    // Counted before the wait, so that the test can see a probe that is still hanging.
    ++probes;
    release.wait();
    return nlohmann::ordered_json::parse(
        R"([{"id":"model","category":"model","currentValue":"fast","options":[{"value":"fast","name":"Fast"}]}])");
  }
  // Atomic, because the probe counts on one thread while the test reads on another.
  std::atomic<int> probes = 0;
  std::promise<void> released;
  // Made from the promise, so it must be declared after it. A shared future lets any number of
  // probes wait for the one release.
  std::shared_future<void> release = released.get_future().share();
};

// Pickers asking for the same agent's models at once share one probe process and its answer.
TEST_F(AgentStatusCommandsTest, ModelListsAskedAtOnceShareOneProbe) {
  HeldProbe held;
  // Releases the probe when the scope ends, also when a failed ASSERT leaves the test early;
  // otherwise the probe would wait on. A promise can be set only once, so nothing else may release
  // it.
  struct LetGo {
    HeldProbe& held;
    ~LetGo() { held.released.set_value(); }
  };
  harness::ContextWindowTable windows{data, accounts};
  harness::ClaudeCliVersion version{clock, [] { return std::optional<std::string>(); }};
  harness::ModelCatalogs catalogs{{data, accounts, windows, version, *stand_ins.http, {}, held}};
  stand_ins.catalogs = &catalogs;
  value("harness_status", json::object());
  // Whole log lines are compared with this text, so it must match to the letter.
  const std::string waiting = "[lumo] models for cursor (default): waiting for the probe under way";
  {
    LetGo let_go{held};
    stand_ins.rewire();
    // Sent straight to the registry without waiting for a reply, since none can come while the
    // probe is held. The ids 1 to 3 find the replies later.
    for (std::uint64_t id = 1; id <= 3; ++id)
      ASSERT_TRUE(registry->invoke(
          testing::make_invocation(replies, id, "models_catalog", R"({"harness":"cursor","refresh":true})")));
    // Of three requests one runs the probe and two wait for it. Only when both have logged their
    // wait does a count of one probe prove the sharing.
    EXPECT_TRUE(testing::eventually([&] { return std::ranges::count(log.lines(), waiting) == 2; }));
    EXPECT_EQ(held.probes, 1);
  }
  for (std::uint64_t id = 1; id <= 3; ++id) {
    // A reply that never came is turned into a failed one, so the check below reports it as "no
    // reply".
    const testing::Reply reply = replies->wait_for(id).value_or(testing::Reply{id, false, "no reply"});
    ASSERT_TRUE(reply.ok) << reply.body;
    // The model's id is the value of the option, "fast", not the id of the entry around it,
    // "model".
    EXPECT_EQ(json::parse(reply.body)["models"][0]["id"], "fast") << id;
  }
  // Counted again after the release: the waiting requests took the answer and started no probe of
  // their own.
  EXPECT_EQ(held.probes, 1);
}

TEST_F(AgentStatusCommandsTest, UpdatesAndModelRefreshesOfTheAgents) {
  EXPECT_EQ(value("agent_updates_status", json::object()), (json{{"on", true}, {"results", json::object()}}));
  ASSERT_TRUE(data.write_config_value("agents_auto_update", false));
  EXPECT_EQ(value("agent_updates_status", json::object())["on"], false);
  // A value that isn't a boolean doesn't switch the updates off, even when it reads "no".
  ASSERT_TRUE(data.write_config_value("agents_auto_update", "no"));
  EXPECT_EQ(value("agent_updates_status", json::object())["on"], true);

  // "antigravity" is accepted as a name of HarnessId::Gemini; the reply is null and the refresh is
  // for its default account.
  EXPECT_EQ(value("agent_models_refresh", {{"harness", "antigravity"}}), json());
  EXPECT_EQ(refreshes(), (std::vector<std::pair<HarnessId, std::string>>{{HarnessId::Gemini, "default"}}));
  // The name isn't trimmed: a space at the end makes it unknown.
  EXPECT_EQ(error("agent_models_refresh", {{"harness", "gemini "}}), "unknown harness gemini ");
}

TEST_F(AgentStatusCommandsTest, AReinstallIsRecordedFirstAndRefusedWhenItCantRun) {
  EXPECT_EQ(error("harness_reinstall", {{"harness", "foo"}}), "unknown harness foo");
  // The fake now reports an update of Codex under way, which is what refuses its reinstall.
  updates.running = HarnessId::Codex;
  EXPECT_EQ(error("harness_reinstall", {{"harness", "codex"}}),
            "Lumo is updating Codex in the background. Try again in a moment.");
  // Here the record's PowerShell line can't run: the terminal gets the install as a shell line
  // (which the stand-in's terminal can't open).
  EXPECT_THAT(error("harness_reinstall", {{"harness", "claude"}}), ::testing::HasSubstr("Open a terminal and run: "));
  EXPECT_EQ(probes.detections, 1);
  // The refused reinstalls are in the list too, in the order of the calls; only the one that got
  // as far as a terminal adds a second entry.
  EXPECT_EQ(actions.actions(), (std::vector<std::string>{R"(reinstall {"harness":"foo"})",
                                                         R"(reinstall {"harness":"codex"})",
                                                         R"(reinstall {"harness":"claude"})",
                                                         R"(terminal {"kind":"install"})"}));
}

// A server that can't be reached is no error: the reply is an empty list.
TEST_F(AgentStatusCommandsTest, LocalServersThatDontAnswerAreLeftOut) {
  // Nothing listens on the local model servers' ports in the tests.
  EXPECT_EQ(value("local_providers", json::object()), json::array());
}

TEST_F(AgentStatusCommandsTest, ANewChatGetsAReadyAgentWithANoteOnTheOnePassedOver) {
  const std::string folder = (home.path() / "proj").string();
  ASSERT_TRUE(data.write_config_value("default_agent", "codex"));
  // The default agent is installed but not signed in, so another is chosen and the note gives the
  // reason.
  probes.of(HarnessId::Codex).auth = {"none", "not logged in"};
  EXPECT_EQ(value("agent_suggest", {{"folder", folder}}),
            (json{{"agent", "claude"}, {"note", "Using Claude Code — Codex (your default) isn't signed in."}}));

  // The default is now ready and taken as it is, so there is nothing to explain and the note is
  // null.
  ASSERT_TRUE(data.write_config_value("default_agent", "claude"));
  EXPECT_EQ(value("agent_suggest", {{"folder", folder}}), (json{{"agent", "claude"}, {"note", nullptr}}));

  for (HarnessId id : records::kHarnessIds) probes.of(id).installed = false;
  // The clock hasn't moved, so without a fresh scan the cache could still offer the agents as
  // installed.
  value("harness_status", {{"fresh", true}});
  EXPECT_EQ(value("agent_suggest", {{"folder", folder}}),
            (json{{"agent", nullptr}, {"note", "No agent is ready — install or sign in to one in Settings → Agents."}}));
}

}  // namespace
}  // namespace lumo::commands
