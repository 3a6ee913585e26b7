/*
 * Feeds hand-written answers through the code that turns them into an agent pick, and checks what
 * comes out against fixed expectations. An answer is JSON naming an agent and perhaps a model, an
 * effort level or a problem; resolving it against the offered agents gives a pick, a problem with
 * options, a not-ready result or an unclear agent. Two further tests cover the steps on either
 * side: the request body built from the same kind of list, and the text produced when a pick
 * fails. The tests share no state, since each builds its own list of choices.
 */
#include "harness/registry/AgentPick.h"

#include "AgentChoices.h"
#include "harness/registry/AgentPickTexts.h"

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
using NotReady = AgentPick::NotReady;


// Between them the entries cover the states a pick can meet: context variants with effort levels,
// plain models without levels, efforts written into model names, a ready agent with no catalogue,
// and two agents that aren't ready.
std::vector<store::AgentChoice> offered() {
  // Order matters here. Answers name a model as the agent's id plus its one-based place in this
  // list, context variants counted separately, so "claude-3" is Opus 4.1 and "opencode-4" is Mini
  // (high). Inserting or moving a model changes what the cases below refer to.
  return {
      ready(HarnessId::Claude,
            {{"Sonnet 4.5", {}, 200000}, {"Sonnet 4.5 \u00b7 1M", {}, 1000000}, {"Opus 4.1", {}, 200000}},
            {"low", "medium", "high"}),
      ready(HarnessId::Codex, {{"C1"}, {"C2"}, {"C3"}, {"C4"}, {"C5"}}),
      unready(HarnessId::Gemini, store::AgentReadiness::NotSignedIn),
      ready(HarnessId::OpenCode, {{"GPT-5 (low)"}, {"GPT-5 (medium)"}, {"GPT-5 (high)"}, {"Mini (high)"}}),
      {HarnessId::Cursor, store::AgentReadiness::Ready, std::nullopt},
      unready(HarnessId::Pi, store::AgentReadiness::NotInstalled),
  };
}

// Readiness is settled before anything else in the answer, which is why the signed-out Gemini
// gives NotReady even when the answer reports a problem of its own.
TEST(AgentPick, ResolvesTheAnswerAgainstTheOfferedAgents) {
  const std::vector<store::AgentChoice> choices = offered();
  // The options expected when an answer gives none that can be used. An answer's own options
  // replace them once at least one is valid.
  const std::vector<std::string> codex_first = {"C1", "C2", "C3", "C4", "C5"};
  struct Case {
    // Raw JSON text, parsed in the loop and also printed when the row fails.
    const char* answer;
    AgentPick pick;
  };
  // Agents are matched by exact id, so neither "Codex" nor the display name "antigravity" is
  // found. Of the options "codex-2", 7, "claude-1" and "codex-99" only the first survives: the
  // others are no string, another agent's model and a place past the end. A reported
  // "model_not_found" wins over a valid model beside it, while "unclear" gives way to one. An
  // empty model or effort counts as not given.
  const Case cases[] = {
      {R"({"agent":"Codex"})", {AgentPick::UnclearAgent{}}},
      {R"({"agent":"antigravity"})", {AgentPick::UnclearAgent{}}},
      {R"({"agent":5})", {AgentPick::UnclearAgent{}}},
      {R"([1])", {AgentPick::UnclearAgent{}}},
      {R"({"agent":"gemini","problem":"ambiguous"})", {NotReady{HarnessId::Gemini, store::AgentReadiness::NotSignedIn}}},
      {R"({"agent":"pi"})", {NotReady{HarnessId::Pi, store::AgentReadiness::NotInstalled}}},
      {R"({"agent":"codex","problem":"ambiguous","options":["codex-2",7,"claude-1","codex-99"]})",
       problem(HarnessId::Codex, "ambiguous", {"C2"})},
      {R"({"agent":"codex","problem":"model_not_found"})", problem(HarnessId::Codex, "model_not_found", codex_first)},
      {R"({"agent":"codex","problem":"model_not_found","model":"codex-1","effort":"x"})",
       problem(HarnessId::Codex, "model_not_found", codex_first)},
      {R"({"agent":"codex","problem":"unclear","model":"codex-3"})", picked(HarnessId::Codex, "C3")},
      {R"({"agent":"codex","model":"codex-0"})", problem(HarnessId::Codex, "unclear", codex_first)},
      {R"({"agent":"codex","model":"codex-x"})", problem(HarnessId::Codex, "unclear", codex_first)},
      {R"({"agent":"codex","model":"codex-"})", problem(HarnessId::Codex, "unclear", codex_first)},
      {R"({"agent":"codex","model":"claude-1"})", problem(HarnessId::Codex, "unclear", codex_first)},
      {R"({"agent":"codex","model":""})", picked(HarnessId::Codex)},
      // Context variants: the largest unless the smaller one is asked for with a real boolean.
      {R"({"agent":"claude","model":"claude-1"})", picked(HarnessId::Claude, "Sonnet 4.5 \u00b7 1M")},
      {R"({"agent":"claude","model":"claude-2","smaller_context":true})", picked(HarnessId::Claude, "Sonnet 4.5")},
      {R"({"agent":"claude","model":"claude-1","smaller_context":"true"})",
       picked(HarnessId::Claude, "Sonnet 4.5 \u00b7 1M")},
      // Effort levels are exact.
      {R"({"agent":"claude","model":"claude-3","effort":"high"})", picked(HarnessId::Claude, "Opus 4.1", "high")},
      {R"({"agent":"claude","effort":"High"})", problem(HarnessId::Claude, "effort_not_supported")},
      {R"({"agent":"claude","effort":""})", picked(HarnessId::Claude)},
      // Without levels the effort is a model variant.
      {R"({"agent":"opencode","effort":"high"})", picked(HarnessId::OpenCode, "GPT-5 (high)")},
      {R"({"agent":"opencode","model":"opencode-4","effort":"high"})", picked(HarnessId::OpenCode, "Mini (high)")},
      {R"({"agent":"opencode","model":"opencode-4","effort":"low"})",
       problem(HarnessId::OpenCode, "effort_not_supported")},
      {R"({"agent":"codex","effort":"high"})", problem(HarnessId::Codex, "effort_not_supported")},
      // A ready agent without a catalogue.
      {R"({"agent":"cursor","model":"cursor-1"})", problem(HarnessId::Cursor, "unclear")},
      {R"({"agent":"cursor"})", picked(HarnessId::Cursor)},
  };
  // The expectation doesn't stop the loop, so one run shows every failing row.
  for (const Case& c : cases)
    EXPECT_EQ(resolve_agent_pick(Json::parse(c.answer), choices), c.pick) << c.answer;
}

// With no model in the answer, the effort is applied to the model flagged as default, not to the
// first one listed.
TEST(AgentPick, EffortVariantStartsFromTheDefaultModel) {
  // Mini is listed first and has a high variant too. Starting from the first entry would therefore
  // give "Mini (high)", and only the flag on "GPT-5 (low)" leads to the expected model.
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::OpenCode, {{"Mini (low)"}, {"GPT-5 (low)", {}, {}, true}, {"Mini (high)"}, {"GPT-5 (high)"}}),
  };
  // From "GPT-5 (low)" the name without its effort is "GPT-5", and the variant with "high" is
  // "GPT-5 (high)".
  EXPECT_EQ(resolve_agent_pick(Json::parse(R"({"agent":"opencode","effort":"high"})"), choices),
            picked(HarnessId::OpenCode, "GPT-5 (high)"));
}

// Agents that aren't ready stay in the body with a reason, and their models are null rather than
// an empty array.
TEST(AgentPick, RequestBodyListsEveryAgentInOrder) {
  std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Claude, {{"Claude Sonnet 4.5", "claude-sonnet-4-5", 200000}}, {"low", "high"}),
      ready(HarnessId::Codex, {{"Llama 4", "llama"}}),
      unready(HarnessId::Gemini, store::AgentReadiness::NotSignedIn),
      unready(HarnessId::Pi, store::AgentReadiness::NotInstalled),
  };
  // Set on the first model only; the Codex model has no description and must appear with an empty
  // string.
  choices[0].catalog->models[0].description = "Fast";
  const std::vector<std::string> words = {"switch", "to", "sonnet"};
  const Json body = agent_pick_request_body(choices, "codex", words, Json::parse(R"({"model":"sonnet"})"));
  // Missing values keep their keys: Llama 4 has an empty provider and a null context.
  const Json expected = Json::parse(R"({
    "agents": [
      {"id":"claude","name":"Claude Code","effort_levels":["low","high"],
       "models":[{"label":"Claude Sonnet 4.5","provider":"Anthropic","context":200000,"description":"Fast"}],
       "ready":true,"why":""},
      {"id":"codex","name":"Codex","effort_levels":[],
       "models":[{"label":"Llama 4","provider":"","context":null,"description":""}],"ready":true,"why":""},
      {"id":"gemini","name":"Antigravity","effort_levels":[],"models":null,"ready":false,"why":"isn't signed in"},
      {"id":"pi","name":"pi","effort_levels":[],"models":null,"ready":false,"why":"isn't installed"}
    ],
    "current":"codex","words":["switch","to","sonnet"],"call":{"model":"sonnet"}})");
  // Comparing the dumped text also pins the order of the keys, which ordered_json keeps as
  // inserted or parsed.
  EXPECT_EQ(body.dump(), expected.dump());
}

// A successful pick gives an empty text, so a caller can tell failure from success by the text
// alone.
TEST(AgentPick, FailureTextsForTheVoiceModel) {
  struct Case {
    AgentPick pick;
    // The user's wording for the model. Among these cases it is quoted back only for
    // "other_version" and "model_not_found", even when it is empty.
    std::string_view asked;
    std::string_view text;
  };
  // Agents appear under their display names, so Gemini reads "Antigravity". Only the not-signed-in
  // text adds where to sign in; a missing install has no such hint.
  const Case cases[] = {
      {picked(HarnessId::Codex), "gpt", ""},
      {{NotReady{HarnessId::Gemini, store::AgentReadiness::NotInstalled}}, "",
       "Not switched \u2014 Antigravity isn't installed on this computer. Tell the user, briefly."},
      {{NotReady{HarnessId::Claude, store::AgentReadiness::NotSignedIn}}, "",
       "Not switched \u2014 Claude Code isn't signed in on this computer. Tell the user, briefly, and that they can sign in "
       "from Settings \u2192 Agents."},
      {problem(HarnessId::Codex, "ambiguous", {"A", "B"}), "x",
       "Not switched yet \u2014 Codex has more than one model like that: A, B. Ask the user which one, then call "
       "switch_harness again with their choice."},
      {problem(HarnessId::Codex, "ambiguous"), "x",
       "Not switched yet \u2014 Codex has more than one model like that: . Ask the user which one, then call "
       "switch_harness again with their choice."},
      {problem(HarnessId::OpenCode, "other_version", {"Sonnet 4"}), "sonnet 4.5",
       "Not changed \u2014 OpenCode doesn't have \"sonnet 4.5\"; it has: Sonnet 4. Ask the user which one, then call "
       "switch_harness again with their choice."},
      {problem(HarnessId::Pi, "model_not_found", {"A"}), "",
       "Not switched \u2014 pi has no model like \"\". It has: A. Ask the user which one (or none, for their "
       "default), then call switch_harness again."},
      {problem(HarnessId::Claude, "effort_not_supported"), "max",
       "Not switched \u2014 Claude Code doesn't take an effort level. Ask the user whether to switch without one, "
       "then call switch_harness again."},
      {problem(HarnessId::Cursor, "unclear", {"A", "B"}), "",
       "Not switched \u2014 Lumo couldn't tell which Cursor model the user meant. It has: A, B. Ask the user to say "
       "it again."},
      {{AgentPick::UnclearAgent{}}, "",
       "Not switched \u2014 Lumo couldn't tell which agent the user meant. Ask them (Claude Code, Codex, Antigravity, "
       "OpenCode, Cursor or pi)."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent_pick_failure_text(c.pick, c.asked), c.text);
}

}  // namespace
}  // namespace lumo::harness
