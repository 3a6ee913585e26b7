#include "harness/registry/SpokenAgentPick.h"

#include "AgentChoices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace lumo::harness {
namespace {

using records::HarnessId;
using pick_test::picked;
using pick_test::problem;
using pick_test::ready;
using pick_test::unready;
using Json = nlohmann::ordered_json;
using Picked = AgentPick::Picked;
using Problem = AgentPick::Problem;


struct PickCase {
  const char* answer;
  std::optional<HarnessId> current;
  AgentPick pick;
  std::optional<std::string_view> asked = std::nullopt;
  std::vector<std::string> words = {};
};

void check(const std::vector<store::AgentChoice>& choices, std::span<const PickCase> cases) {
  for (const PickCase& c : cases) {
    EXPECT_EQ(pick_agent_and_model(Json::parse(c.answer), choices, c.current, c.asked, c.words), c.pick) << c.answer;
  }
}

TEST(SpokenAgentPick, VersionNumbersTheUserSaid) {
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Claude, {{"Claude Sonnet 4"}, {"Claude Sonnet 4.5"}}),
      ready(HarnessId::Codex, {{"GPT-5"}, {"GPT-5 Codex"}}),
  };
  const std::vector<store::AgentChoice> without_45 = {ready(HarnessId::Claude, {{"Claude Sonnet 4"}}),
                                                      ready(HarnessId::Codex, {{"GPT-5"}})};
  const std::vector<std::string> both = {"Claude Sonnet 4", "Claude Sonnet 4.5"};
  const PickCase cases[] = {
      // No current agent: resolved as it came.
      {R"({"agent":"claude","model":"claude-1","named":"sonnet four point five"})", std::nullopt,
       picked(HarnessId::Claude, "Claude Sonnet 4")},
      {R"({"agent":"claude","model":"claude-1","named":"sonnet four point five"})", HarnessId::Codex,
       picked(HarnessId::Claude, "Claude Sonnet 4.5")},
      // "4 5" is two numbers, which no label holds.
      {R"({"agent":"claude","model":"claude-1","named":"sonnet 4 5"})", HarnessId::Codex,
       problem(HarnessId::Claude, "model_not_found", both)},
      {R"({"agent":"claude","model":"claude-2","named":"sonnet 4.5"})", HarnessId::Codex,
       picked(HarnessId::Claude, "Claude Sonnet 4.5")},
      // The model names the agent when the user did not.
      {R"({"agent":"cursor","agent_named":false,"model":"codex-2"})", HarnessId::Claude,
       picked(HarnessId::Codex, "GPT-5 Codex")},
      {R"({"agent":"cursor","agent_named":"no","model":"codex-2"})", HarnessId::Claude, {AgentPick::UnclearAgent{}}},
  };
  check(choices, cases);
  const PickCase missing[] = {
      // The agent named: the agent's own models.
      {R"({"agent":"claude","model":"claude-1","named":"sonnet four point five"})", HarnessId::Codex,
       problem(HarnessId::Claude, "model_not_found", {"Claude Sonnet 4"})},
      // Not named: another version it has.
      {R"({"agent":"claude","agent_named":false,"model":"claude-1","named":"sonnet four point five"})",
       HarnessId::Codex, problem(HarnessId::Claude, "other_version", {"Claude Sonnet 4"})},
  };
  check(without_45, missing);
}

TEST(SpokenAgentPick, AmbiguityTheWordsSettle) {
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Claude, {{"Claude Opus 4"}, {"Claude Opus 4.1"}, {"Claude Sonnet 4.5"}}),
  };
  const std::vector<std::string> all = {"Claude Opus 4", "Claude Opus 4.1", "Claude Sonnet 4.5"};
  const PickCase cases[] = {
      {R"({"agent":"claude","problem":"ambiguous","named":"opus"})", HarnessId::Codex,
       picked(HarnessId::Claude, "Claude Opus 4.1")},
      {R"({"agent":"claude","problem":"ambiguous","named":"haiku","options":["claude-1","claude-2"]})",
       HarnessId::Codex, problem(HarnessId::Claude, "model_not_found", all)},
      // Options that fit the words are settled the same way.
      {R"({"agent":"claude","problem":"ambiguous","named":"opus","options":["claude-1","claude-2"]})",
       HarnessId::Codex, picked(HarnessId::Claude, "Claude Opus 4.1")},
      // Words of two families: still ambiguous.
      {R"({"agent":"claude","problem":"ambiguous","named":"opus or sonnet"})", HarnessId::Codex,
       problem(HarnessId::Claude, "ambiguous", all)},
      // A number said: not settled by the highest version.
      {R"({"agent":"claude","problem":"ambiguous","named":"opus 4"})", HarnessId::Codex,
       problem(HarnessId::Claude, "ambiguous", all)},
  };
  check(choices, cases);
}

TEST(SpokenAgentPick, ModelTheVoiceAskedFor) {
  const std::vector<store::AgentChoice> choices = {ready(HarnessId::Codex, {{"GPT-4.1"}, {"o3"}})};
  const std::vector<std::string> words = {"switch", "to", "gpt", "5"};
  const PickCase cases[] = {
      {R"({"agent":"codex"})", HarnessId::Claude, problem(HarnessId::Codex, "model_not_found", {"GPT-4.1", "o3"}),
       "gpt-5", words},
      {R"({"agent":"codex"})", HarnessId::Claude, AgentPick{Picked{HarnessId::Codex}}, "opus", words},
      {R"({"agent":"codex","model":"codex-2"})", HarnessId::Claude, picked(HarnessId::Codex, "o3"), "gpt-5", words},
      // Not named: "gpt-5" became the spoken name, which has no word to look for elsewhere.
      {R"({"agent":"codex","agent_named":false})", HarnessId::Claude,
       problem(HarnessId::Codex, "model_not_found", {"GPT-4.1", "o3"}), "gpt-5", words},
  };
  check(choices, cases);
}

TEST(SpokenAgentPick, ModelOnAnotherAgentAndTheMakersOwnAgent) {
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Claude, {{"Claude Opus 4.1"}, {"Claude Sonnet 4.5"}}, {"low", "medium", "high"}),
      ready(HarnessId::Codex, {{"GPT-5"}, {"GPT-5 Mini"}}),
      unready(HarnessId::Gemini, store::AgentReadiness::NotSignedIn),
      ready(HarnessId::OpenCode, {{"GPT-5"}, {"Kimi K2"}, {"Claude Sonnet 4.5", "anthropic/claude-sonnet-4-5"},
                                         {"Gemini 2.5 Pro"}},
            {"low", "high", "max"}),
  };
  const AgentPick claude_sonnet = picked(HarnessId::Claude, "Claude Sonnet 4.5");
  const AgentPick opencode_sonnet = picked(HarnessId::OpenCode, "Claude Sonnet 4.5", std::nullopt, "anthropic/claude-sonnet-4-5");
  const PickCase cases[] = {
      // The backend saw it elsewhere: the maker's own agent first.
      {R"({"agent":"codex","agent_named":false,"problem":"model_not_found","named":"sonnet",
           "elsewhere":["opencode-3","claude-2"]})",
       HarnessId::Codex, claude_sonnet},
      {R"({"agent":"codex","agent_named":false,"problem":"model_not_found","named":"sonnet",
           "elsewhere":["opencode-3"]})",
       HarnessId::Codex, claude_sonnet},  // and from there to its maker's own agent
      // Searched here when the backend saw nothing.
      {R"({"agent":"codex","agent_named":false,"problem":"model_not_found","named":"sonnet"})", HarnessId::Codex,
       claude_sonnet},
      {R"({"agent":"codex","agent_named":false,"problem":"model_not_found","named":"haiku"})", HarnessId::Codex,
       problem(HarnessId::Codex, "model_not_found", {"GPT-5", "GPT-5 Mini"})},
      // The agent named: nothing is looked for elsewhere.
      {R"({"agent":"codex","problem":"model_not_found","named":"sonnet"})", HarnessId::Codex,
       problem(HarnessId::Codex, "model_not_found", {"GPT-5", "GPT-5 Mini"})},
      // A Claude model picked on OpenCode goes to Claude Code, unless the chat is on OpenCode now.
      {R"({"agent":"opencode","agent_named":false,"model":"opencode-3"})", HarnessId::Codex, claude_sonnet},
      {R"({"agent":"opencode","agent_named":false,"model":"opencode-3"})", HarnessId::OpenCode, opencode_sonnet},
      {R"({"agent":"opencode","model":"opencode-3"})", HarnessId::Codex, opencode_sonnet},
      // An effort the maker's agent lacks: that agent's failure, not the first pick.
      {R"({"agent":"opencode","agent_named":false,"model":"opencode-3","effort":"max"})", HarnessId::Codex,
       problem(HarnessId::Claude, "effort_not_supported", {})},
      // Kept: a label without a distinctive word finds nothing, and the maker's agent not ready.
      {R"({"agent":"opencode","agent_named":false,"model":"opencode-1"})", HarnessId::Claude,
       picked(HarnessId::OpenCode, "GPT-5")},
      {R"({"agent":"opencode","agent_named":false,"model":"opencode-4"})", HarnessId::Claude,
       picked(HarnessId::OpenCode, "Gemini 2.5 Pro")},
  };
  check(choices, cases);
}

TEST(SpokenAgentPick, ElsewhereKeepsTheFirstAgentInOrder) {
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Codex, {{"Kimi K2"}}),
      ready(HarnessId::OpenCode, {{"Kimi K2"}}),
      ready(HarnessId::Pi, {{"Kimi K2"}}),
  };
  const std::vector<std::string> refs = {"pi-1", "opencode-1", "codex-1", "opencode-9"};
  EXPECT_EQ(pick_model_elsewhere(refs, choices, HarnessId::Claude, "kimi"), "codex-1");
  EXPECT_EQ(pick_model_elsewhere(refs, choices, HarnessId::Codex, "kimi"), "opencode-1");
  EXPECT_EQ(pick_model_elsewhere(refs, choices, HarnessId::Codex, "qwen"), std::nullopt);
  EXPECT_EQ(pick_model_elsewhere(refs, choices, HarnessId::Codex, ""), "opencode-1");
}

}  // namespace
}  // namespace lumo::harness
