/*
 * Checks how the agent for a new chat is picked, and with which model and effort it starts.
 * Candidates are tried in the order chat, last used, default, and then the remaining agents; the
 * first ready one wins, with a note when another was passed over. The settings supply the default
 * agent and the per-agent defaults, and the stored chats supply the last used one. The last test
 * takes readiness from a status cache over scripted probes, where the first question triggers the
 * scan.
 */
#include "harness/registry/NewChatAgent.h"

#include "harness/registry/AgentStatusCache.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "StatusCacheTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace lumo::harness {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using records::HarnessId;
using store::AgentReadiness;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNoAgent = "No agent is ready \u2014 install or sign in to one in Settings \u2192 Agents.";

TEST(NewChatAgent, FirstReadyCandidateWithANoteForTheOnePassedOver) {
  using R = AgentReadiness;
  // One row holds the three candidates in order of preference, the readiness of the agents and the
  // expected pick; an empty pick means the call must fail.
  struct Case {
    std::optional<HarnessId> chat, last, fallback;
    std::map<HarnessId, R> ready;  // every other agent is not installed
    std::optional<NewChatAgent> chosen;
  };
  const Case cases[] = {
      {HarnessId::Codex, HarnessId::Pi, HarnessId::Claude, {{HarnessId::Codex, R::Ready}, {HarnessId::Claude, R::Ready}},
       NewChatAgent{HarnessId::Codex, std::nullopt}},
      {HarnessId::Claude, HarnessId::Codex, HarnessId::Claude,
       {{HarnessId::Claude, R::NotSignedIn}, {HarnessId::Codex, R::Ready}},
       NewChatAgent{HarnessId::Codex, "Using Codex \u2014 Claude Code (this chat's agent) isn't signed in."}},
      // The same agent twice keeps its first reason.
      {HarnessId::Claude, HarnessId::Claude, HarnessId::Codex, {{HarnessId::Codex, R::Ready}},
       NewChatAgent{HarnessId::Codex, "Using Codex \u2014 Claude Code (this chat's agent) isn't installed."}},
      {std::nullopt, std::nullopt, HarnessId::Gemini, {{HarnessId::Gemini, R::NotSignedIn}, {HarnessId::Pi, R::Ready}},
       NewChatAgent{HarnessId::Pi, "Using pi \u2014 Antigravity (your default) isn't signed in."}},
      // No candidate ready: the first ready agent, the note naming the first passed over.
      {std::nullopt, HarnessId::OpenCode, HarnessId::Claude,
       {{HarnessId::Cursor, R::Ready}, {HarnessId::Claude, R::NotSignedIn}},
       NewChatAgent{HarnessId::Cursor, "Using Cursor \u2014 OpenCode (last used here) isn't installed."}},
      {std::nullopt, std::nullopt, std::nullopt, {{HarnessId::OpenCode, R::Ready}},
       NewChatAgent{HarnessId::OpenCode, std::nullopt}},
      {HarnessId::Claude, std::nullopt, HarnessId::Claude, {{HarnessId::Claude, R::NotSignedIn}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Agents left out of the map count as not installed, which is why a row lists only those that
    // matter to it.
    auto readiness = [&](HarnessId agent) {
      auto found = c.ready.find(agent);
      return found == c.ready.end() ? R::NotInstalled : found->second;
    };
    // In the second row the chat's agent Claude is not signed in, so the last used Codex is taken
    // and the note gives Claude's reason. In the fifth row OpenCode and Claude both fail; the
    // search falls through to Cursor, and the note names OpenCode because it was passed over
    // first.
    Result<NewChatAgent> chosen = pick_ready_agent(c.chat, c.last, c.fallback, records::kHarnessIds, readiness);
    if (c.chosen) {
      EXPECT_THAT(chosen, HasValue(*c.chosen));
    } else {
      EXPECT_THAT(chosen, FailsWith(kNoAgent));
      ASSERT_FALSE(chosen);
      // The kind is checked besides the text, so callers can tell this failure from others without
      // comparing messages.
      EXPECT_EQ(chosen.error().kind(), base::ErrorKind::NoAgentReady);
    }
  }
}

// A failed pick still becomes a normal value for the front end: the agent is null and the error
// text takes the place of the note.
TEST(NewChatAgent, SuggestionForTheFrontEnd) {
  EXPECT_EQ(agent_suggestion_value(NewChatAgent{HarnessId::Gemini, std::nullopt}).dump(),
            R"({"agent":"gemini","note":null})");
  EXPECT_EQ(agent_suggestion_value(NewChatAgent{HarnessId::Codex, "n"}).dump(), R"({"agent":"codex","note":"n"})");
  EXPECT_EQ(agent_suggestion_value(Error(std::string(kNoAgent))), (Json{{"agent", nullptr}, {"note", kNoAgent}}));
}

TEST(NewChatAgent, DefaultAgentAndLastUsedAgent) {
  struct Case {
    const char* settings;
    HarnessId agent;
  };
  // Ids are matched by exact case: "Codex" is not recognised and falls back to Claude, as do a
  // number, a missing key and settings that are not an object. "antigravity" is accepted as
  // another spelling of Gemini.
  const Case cases[] = {
      {R"({})", HarnessId::Claude},
      {R"({"default_agent":"antigravity"})", HarnessId::Gemini},
      {R"({"default_agent":"pi"})", HarnessId::Pi},
      {R"({"default_agent":"Claude"})", HarnessId::Claude},
      {R"({"default_agent":"Codex"})", HarnessId::Claude},
      {R"({"default_agent":3})", HarnessId::Claude},
      {R"([])", HarnessId::Claude},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_agent_setting(platform::settings_from(Json::parse(c.settings))), c.agent) << c.settings;

  // A request in a project without chats, with no agent named: the default, when it is ready.
  auto all_ready = [](HarnessId) { return AgentReadiness::Ready; };
  EXPECT_THAT(pick_ready_agent(std::nullopt, std::nullopt, default_agent_setting(platform::Settings{}),
                               records::kHarnessIds, all_ready),
              HasValue(NewChatAgent{HarnessId::Claude, std::nullopt}));
  const platform::Settings pi_default = platform::settings_from(Json{{"default_agent", "pi"}});
  EXPECT_THAT(pick_ready_agent(std::nullopt, std::nullopt, default_agent_setting(pi_default), records::kHarnessIds,
                               all_ready),
              HasValue(NewChatAgent{HarnessId::Pi, std::nullopt}));

  // The list is searched from the front. "Codex" is no known id because of its capital and is
  // skipped, so "opencode" is the answer and "claude" is not reached. With only the first entry
  // left there is no last used agent.
  std::vector<records::Session> chats(3);
  chats[0].harness = "Codex";
  chats[1].harness = "opencode";
  chats[2].harness = "claude";
  EXPECT_EQ(last_used_agent(chats), HarnessId::OpenCode);
  EXPECT_EQ(last_used_agent(std::span(chats).first(1)), std::nullopt);
}

TEST(NewChatAgent, DefaultModelAndEffortOfEachAgent) {
  struct Case {
    const char* settings;
    HarnessId agent;
    AgentDefaults defaults;
  };
  // A missing key and an unusable value differ. Without a "model" key Claude gets the built-in
  // "opus", but a blank model or a numeric effort leaves that field empty, and so does null for
  // Gemini's model. An entry that is not an object counts as missing, so "opus-x" gives the
  // built-in pair. A usable text keeps its spaces, as " sonnet " shows, while a full id such as
  // "claude-fable-5-1" is shortened to "fable".
  const Case cases[] = {
      {R"({})", HarnessId::Claude, {"opus", "medium"}},
      {R"({})", HarnessId::Gemini, {"gemini-3.8-flash-high", std::nullopt}},
      {R"({})", HarnessId::Codex, {}},
      {R"({"agent_defaults":{"claude":{"effort":"high"}}})", HarnessId::Claude, {"opus", "high"}},
      {R"({"agent_defaults":{"claude":{"model":"  ","effort":3}}})", HarnessId::Claude, {}},
      {R"({"agent_defaults":{"claude":{"model":" sonnet "}}})", HarnessId::Claude, {" sonnet ", "medium"}},
      {R"({"agent_defaults":{"claude":{"model":"claude-fable-5-1"}}})", HarnessId::Claude, {"fable", "medium"}},
      {R"({"agent_defaults":{"gemini":{}}})", HarnessId::Gemini, {"gemini-3.8-flash-high", std::nullopt}},
      {R"({"agent_defaults":{"gemini":{"model":null}}})", HarnessId::Gemini, {}},
      {R"({"agent_defaults":{"codex":{"model":"gpt-5","effort":"low"}}})", HarnessId::Codex, {"gpt-5", "low"}},
      {R"({"agent_defaults":{"codex":"gpt-5"}})", HarnessId::Codex, {}},
      {R"({"agent_defaults":{"claude":"opus-x"}})", HarnessId::Claude, {"opus", "medium"}},
      {R"({"agent_defaults":[]})", HarnessId::Claude, {"opus", "medium"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent_defaults_for(platform::settings_from(Json::parse(c.settings)), c.agent), c.defaults) << c.settings;

  const platform::Settings settings =
      platform::settings_from(Json::parse(R"({"default_agent":"antigravity","agent_defaults":{"pi":{"effort":"x"}}})"));
  // The dump is compared as text, so key order counts too. All six agents appear even when the
  // settings name only one, absent values are written as null, and the default is written as
  // "gemini" although the settings say "antigravity". The effort "x" passes through unchecked.
  EXPECT_EQ(new_chat_agent(settings).dump(),
            R"({"default_agent":"gemini","agents":{"claude":{"model":"opus","effort":"medium"},)"
            R"("codex":{"model":null,"effort":null},"gemini":{"model":"gemini-3.8-flash-high","effort":null},)"
            R"("opencode":{"model":null,"effort":null},"cursor":{"model":null,"effort":null},)"
            R"("pi":{"model":null,"effort":"x"}}})");
}

class StatusReadinessTest : public ::testing::Test {
 protected:
  detect_test::ScriptedProbes probes;
  NoAccounts accounts;
  detect_test::Updating updates;
  detect_test::RecordingModels models;
  detect_test::RecordingAgentAnalytics analytics;
  detect_test::RecordingSink sink;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  // Declared last because it is built from the members above; it scans on first use, so a test can
  // still script the probes in its body.
  AgentStatusCache cache{{probes, accounts, updates, models, analytics, sink, clock, log}};
};

TEST_F(StatusReadinessTest, ReadinessFromTheStatusesScannedOnFirstUse) {
  // Claude gets no sign-in here and must come out as not signed in. An "unknown" sign-in still
  // counts as ready, so Gemini is not held back by a probe that could not tell. Pi has a key but
  // is not installed, and that outweighs the key.
  probes.of(HarnessId::Codex).auth = {"subscription", "ChatGPT"};
  probes.of(HarnessId::Gemini).auth = {"unknown", ""};
  probes.of(HarnessId::Pi).installed = false;
  probes.of(HarnessId::Pi).auth = {"api_key", "set"};
  StatusCacheReadiness readiness(cache);
  EXPECT_EQ(readiness.harness_readiness(HarnessId::Codex), AgentReadiness::Ready);
  EXPECT_EQ(probes.detections, 6);  // the first question ran the scan
  EXPECT_EQ(readiness.harness_readiness(HarnessId::Claude), AgentReadiness::NotSignedIn);
  EXPECT_EQ(readiness.harness_readiness(HarnessId::Gemini), AgentReadiness::Ready);
  EXPECT_EQ(readiness.harness_readiness(HarnessId::Pi), AgentReadiness::NotInstalled);
  // Still six, one detection for each agent: the later questions were answered from the first
  // scan.
  EXPECT_EQ(probes.detections, 6);
  // An agent absent from the statuses counts as not installed.
  EXPECT_EQ(readiness_in({}, HarnessId::Claude), AgentReadiness::NotInstalled);
}

}  // namespace
}  // namespace lumo::harness
