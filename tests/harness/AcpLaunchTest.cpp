/*
 * Checks how an agent's launch command is built, then how turns and model probes behave once that
 * command is run. The first tests compare commands and environment pairs as plain values, from a
 * finder whose paths are fixed. The later ones run a turn or a probe and check its result; where
 * an agent does start, it is a fake one that records the requests it gets, so the tests can also
 * check what was sent.
 */
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpProbe.h"

#include "AcpTestSupport.h"
#include "FixedLaunchFinder.h"
#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness::acp::testing {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;

// The adapters at fixed places; npx runs on the Node.js in its own folder.
class NodeBesideNpx final : public lumo::testing::FixedLaunchFinder {
 public:
  // For "/node/bin/npx" this gives "/node/bin:/usr/bin", the PATH value the Codex command must
  // carry.
  std::string path_with_node_of(const std::filesystem::path& npx_path) const override {
    return npx_path.parent_path().string() + ":/usr/bin";
  }
};

// Passing nullopt for npx removes only that launcher; the other three paths stay set. The finder
// is returned by value, so a test can still replace single paths in its own copy.
NodeBesideNpx finder_with(std::optional<std::filesystem::path> npx, std::string home = "/home/me") {
  NodeBesideNpx finder;
  finder.npx = std::move(npx);
  finder.opencode = "/opt/oc/opencode";
  finder.cursor = "/opt/cursor/cursor-agent";
  finder.antigravity = "/home/me/.lumo/agents/antigravity-acp/adapter";
  finder.home = std::move(home);
  return finder;
}

TEST(AcpLaunchTest, LaunchCommandsByAgent) {
  NodeBesideNpx finder = finder_with("/node/bin/npx");
  // Claude gets no command even when npx is found.
  EXPECT_EQ(acp_agent_command(HarnessId::Claude, finder), std::nullopt);
  EXPECT_EQ(acp_agent_command(HarnessId::Codex, finder),
            (AcpCommand{"/node/bin/npx",
                        {"-y", "@agentclientprotocol/codex-acp@2.13.0"},
                        {{"NO_BROWSER", "1"}, {"npm_config_cache", "/home/me/.lumo/npm-cache"}, {"PATH", "/node/bin:/usr/bin"}}}));
  // With an empty home the cache path starts at the root. Index 1 relies on the order checked
  // above: NO_BROWSER, the npm cache, then PATH.
  EXPECT_EQ(acp_agent_command(HarnessId::Pi, finder_with("/n/npx", ""))->env[1],
            (std::pair<std::string, std::string>{"npm_config_cache", "/.lumo/npm-cache"}));
  // Agents with their own program are started directly, so the npm cache and PATH entries must be
  // absent.
  EXPECT_EQ(acp_agent_command(HarnessId::OpenCode, finder), (AcpCommand{"/opt/oc/opencode", {"acp"}, {{"NO_BROWSER", "1"}}}));
  EXPECT_EQ(acp_agent_command(HarnessId::Cursor, finder), (AcpCommand{"/opt/cursor/cursor-agent", {"acp"}, {{"NO_BROWSER", "1"}}}));
  // Gemini is launched through the antigravity path, with no arguments.
  EXPECT_EQ(acp_agent_command(HarnessId::Gemini, finder),
            (AcpCommand{"/home/me/.lumo/agents/antigravity-acp/adapter", {}, {{"NO_BROWSER", "1"}}}));
  EXPECT_EQ(acp_agent_command(HarnessId::Codex, finder_with(std::nullopt)), std::nullopt);
}

TEST(AcpLaunchTest, OpenCodePermissionPolicies) {
  auto ask = opencode_permission_env(HarnessId::OpenCode, "ask");
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].first, "OPENCODE_PERMISSION");
  // The policy is pinned by its length, so an edit that makes it longer or shorter has to update
  // this number.
  EXPECT_EQ(ask[0].second.size(), 253u);
  EXPECT_EQ(opencode_permission_env(HarnessId::OpenCode, "ask-destructive"),
            (platform::EnvPairs{{"OPENCODE_PERMISSION", R"({"bash":"ask","external_directory":"ask","task":"deny"})"}}));
  // Modes match exactly, so "Ask" yields nothing where "ask" yields a policy, and other agents get
  // none. The first entry spells out std::pair because the list's element type is deduced from it;
  // the bare braces then convert to it.
  for (auto [harness, mode] : {std::pair{HarnessId::OpenCode, "auto"}, {HarnessId::OpenCode, "plan"},
                               {HarnessId::OpenCode, "Ask"}, {HarnessId::Codex, "ask"}})
    EXPECT_TRUE(opencode_permission_env(harness, mode).empty()) << mode;
}

TEST(AcpLaunchTest, MissingLaunchersFailBeforeAnythingStarts) {
  TestServices test;
  int events = 0;
  for (auto [harness, name] : {std::pair{HarnessId::Claude, "Claude Code"}, {HarnessId::Codex, "Codex"}, {HarnessId::Pi, "pi"}}) {
    auto result = run_acp_turn(test.services, finder_with(std::nullopt), harness, "/tmp", "hi", std::nullopt,
                               [&](const records::AcpEvent&) { ++events; }, {}, {}, {}, nullptr);
    EXPECT_THAT(result, lumo::testing::FailsWith(std::string(name) + " is not installed (no ACP launcher found)"));
    EXPECT_EQ(result.error().kind, harness::TurnFailureKind::NotInstalled);
    // The probe must report the same message and kind as the turn, though through a different
    // error type.
    auto probe = acp_probe_models(test.services, finder_with(std::nullopt), harness, "/tmp", {});
    EXPECT_THAT(probe, lumo::testing::FailsWith(std::string(name) + " is not installed (no ACP launcher found)"));
    EXPECT_EQ(probe.error().kind(), base::ErrorKind::NotInstalled);
  }
  // The failure arrives only as the returned error; the event callback is not called for any of
  // the three agents.
  EXPECT_EQ(events, 0);
}

// Antigravity and Cursor can't be installed here: their launch runs the fake agent in their place.
TEST(AcpLaunchTest, AntigravityIsToldItsFolderAndCursorRunsWithAcp) {
  TestServices test;
  FakeAgent agent;
  AcpCommand fake = agent.command(nlohmann::ordered_json::object());
  std::filesystem::path wrapper = agent.dir / "adapter";
  // The script hands over to the fake agent with its three arguments, and "$@" appends whatever
  // the launch adds, such as Cursor's "acp". Single quotes keep paths with spaces whole, and exec
  // replaces the shell, so the started process becomes the agent itself.
  lumo::testing::make_executable(wrapper, "#!/bin/sh\nexec '" + fake.program + "' '" + fake.args[0] + "' '" + fake.args[1] +
                                              "' '" + fake.args[2] + "' \"$@\"\n");
  NodeBesideNpx finder = finder_with(std::nullopt);
  finder.antigravity = wrapper;
  finder.cursor = wrapper;
  EventLog events;
  ASSIGN_OR_FAIL(AcpTurnResult result, run_acp_turn(test.services, finder, HarnessId::Gemini, agent.work.string(), "List it.",
                                                    std::nullopt, events.sink(), {}, {{"EXTRA", "1"}}, {}, nullptr));
  EXPECT_EQ(result.reason, "endturn");
  // The prompt names the folder with symbolic links resolved, so the expected text must be
  // resolved too.
  std::string folder = std::filesystem::canonical(agent.work).string();
  auto prompt = agent.received("session/prompt");
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_EQ(prompt[0]["prompt"][0]["text"],
            "List it.\n\n(Your working folder is " + folder + " \u2014 run every shell command there.)");
  ASSIGN_OR_FAIL(AcpTurnResult cursor, run_acp_turn(test.services, finder, HarnessId::Cursor, agent.work.string(), "Hi.",
                                                    std::nullopt, events.sink(), {}, {}, {}, nullptr));
  // Both runs share one fake agent and its record, so the Cursor prompt is the last entry. Its
  // text arrives without the folder note.
  EXPECT_EQ(agent.received("session/prompt").back()["prompt"][0]["text"], "Hi.");
}

TEST(AcpLaunchTest, ProbeGivesTheSessionsConfigurationOptions) {
  TestServices test;
  {
    // Each block has its own fake agent, so requests and starts from one case don't count in the
    // next.
    FakeAgent agent;
    nlohmann::ordered_json options = nlohmann::ordered_json::array({{{"id", "model"}, {"category", "model"}, {"currentValue", "m"}}});
    ASSIGN_OR_FAIL(auto value, acp_probe_command(test.services, records::HarnessId::Codex,
                                                 agent.command({{"new", {{"configOptions", options}}}}),
                                                 "/no/such/folder"));
    EXPECT_EQ(value, options);
    // The folder doesn't exist, yet it reaches the agent unchanged and the probe still succeeds.
    EXPECT_EQ(agent.received("session/new")[0]["cwd"], "/no/such/folder");
    // A probe opens a session but sends no prompt, so it runs no turn.
    EXPECT_TRUE(agent.received("session/prompt").empty());
  }
  {
    FakeAgent agent;
    ASSIGN_OR_FAIL(auto value, acp_probe_command(test.services, records::HarnessId::Codex,
                                                 agent.command(nlohmann::ordered_json::object()), "/tmp"));
    // A session that offers no options is a success holding JSON null, not an error.
    EXPECT_TRUE(value.is_null());
  }
  {
    FakeAgent agent;
    auto value = acp_probe_command(
        test.services, records::HarnessId::Codex,
        agent.command({{"initialize", {{"error", {{"code", -32603}, {"message", "no"}}}}}}), "/tmp");
    EXPECT_THAT(value, lumo::testing::FailsWith("acp probe: no"));
    // A refused initialize ends the probe before a session is requested.
    EXPECT_TRUE(agent.received("session/new").empty());
  }
  {
    // OpenCode ending at its start on a database another OpenCode holds is started again.
    FakeAgent agent;
    ASSIGN_OR_FAIL(
        auto value,
        acp_probe_command(test.services, records::HarnessId::OpenCode,
                          agent.command({{"exit_at_start", {{"stderr", "database is locked\n"}}}}), "/tmp"));
    EXPECT_TRUE(value.is_null());
    // One failed start plus one that answers makes exactly two.
    EXPECT_EQ(agent.starts(), 2u);
  }
}

}  // namespace
}  // namespace lumo::harness::acp::testing
