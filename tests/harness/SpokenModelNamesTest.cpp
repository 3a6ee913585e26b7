/*
 * Pins down how model names, spoken or written, are broken into numbers, words, versions, vendors
 * and effort suffixes, and how references such as "codex-3" find a model. Most tests run a table
 * of texts through one function and print the failing text. The last test combines the pieces: the
 * word and number sets taken from a name decide whether a model fits, and the version key picks
 * among those that do.
 */
#include "harness/models/SpokenModelNames.h"

#include "AgentChoices.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo::harness {
namespace {

using records::HarnessId;
using pick_test::ready;
using pick_test::test_model;
using pick_test::unready;

// A number is kept as text with at most one decimal part, so "4.5" is one entry and never equals
// the pair "4" and "5".
TEST(SpokenModelNames, NumbersOfSpokenAndWrittenNames) {
  struct Case {
    std::string_view text;
    NumberSet numbers;
  };
  // A dash or the word "point" between two numbers joins them, while a space does not: "4-5" gives
  // 4.5, but "4 5" gives 4 and 5. Joining happens once, from the left, so "3-5-7" gives 3.5 and 7.
  // Context sizes such as "1M", "200k" or "ten thousand" are dropped, and "one" counts only as a
  // decimal after another number.
  const Case cases[] = {
      {"Claude Sonnet 4-5 (1M context)", {"4.5"}},
      {"gpt five point one", {"5.1"}},
      {"one million context opus four", {"4"}},
      {"sonnet 4 5", {"4", "5"}},
      {"3-5-7", {"3.5", "7"}},
      {"one", {}},
      {"sonnet four point five", {"4.5"}},
      {"GPT-5.1 Codex Max", {"5.1"}},
      {"Opus 4.1 200k", {"4.1"}},
      {"ten thousand tokens, model 10", {"10"}},
      {"twenty", {}},               // only two to ten are number words
      {"fourteen", {}},             // a number word inside another word stays
      {"gemini 2.5 pro 1 million", {"2.5"}},
      {"GPT-5.1.2", {"2", "5.1"}},
      {"five point one point two", {"2", "5.1"}},
      {"the one at point one", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_numbers(c.text), c.numbers) << c.text;
}

// These words decide which models a name can mean, so words shared by a whole family, such as
// "claude", "gpt" or "gemini", are left out along with fillers like "use" and "the".
TEST(SpokenModelNames, WordsThatTellModelsApart) {
  struct Case {
    std::string_view text;
    WordSet words;
  };
  // Digits in front of letters are cut off, so "2025flash" leaves "flash" and "4o" leaves nothing,
  // while "o4" and "k2" start with a letter and stay whole. Spoken numbers remain as words here,
  // even though name_numbers reads the same text as 4.5.
  const Case cases[] = {
      {"GPT-5.1 Codex Max", {"codex", "max"}},
      {"sonnet four point five", {"five", "four", "point", "sonnet"}},
      {"o4-mini", {"mini", "o4"}},
      {"Claude Sonnet 4.5", {"sonnet"}},
      {"4o", {}},
      {"kimi-k2", {"k2", "kimi"}},
      {"the model", {}},
      {"Use the Gemini models with GLM_4_air", {"air", "glm"}},
      {"Ópus 4", {"pus"}},  // letters outside ASCII separate
      {"2025flash", {"flash"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_words(c.text), c.words) << c.text;
}

TEST(SpokenModelNames, VersionKeysCompareByElement) {
  auto version = [](std::string label) { return model_version(test_model({label})); };
  EXPECT_EQ(version("GPT-5"), (VersionKey{5}));
  EXPECT_EQ(version("GPT-5.1.2"), (VersionKey{5, 1, 2}));
  EXPECT_LT(version("GPT-5"), version("GPT-5.1"));
  EXPECT_LT(version("GPT-5.1"), version("GPT-5.1.2"));
  // Elements compare as whole numbers, so 10 is above 9. Read as decimals, 4.10 would fall below
  // 4.9 and the older model would win.
  EXPECT_LT(version("Opus 4.9"), version("Opus 4.10"));
  EXPECT_EQ(version("Composer"), VersionKey{});
  EXPECT_EQ(version("Qwen 3 Coder 480"), (VersionKey{480}));  // the greatest number
  EXPECT_EQ(version("Model 99999999999999999999"), (VersionKey{0}));  // beyond 64 bits reads as 0
}

TEST(SpokenModelNames, VendorTableInItsOrder) {
  struct Case {
    std::string label;
    std::string id;
    std::string_view vendor;
  };
  // Most rows use the id "x", which matches no vendor, so the label alone decides them.
  const Case cases[] = {
      {"Claude Sonnet 4.5", "claude-sonnet-4-5", "Anthropic"},
      {"Opus", "x", "Anthropic"},
      {"Sonnet", "x", "Anthropic"},
      {"Haiku", "x", "Anthropic"},
      {"GPT-5", "x", "OpenAI"},
      {"Luna", "x", "OpenAI"},
      {"Terra", "x", "OpenAI"},
      {"Sol", "x", "OpenAI"},
      {"Astra", "x", "OpenAI"},
      {"Gemini 2.5 Pro", "x", "Google"},
      {"Grok 4", "x", "xAI"},
      {"Kimi K2", "x", "Moonshot"},
      {"GLM 4.6", "x", "Zhipu"},
      {"DeepSeek V3", "x", "DeepSeek"},
      {"Qwen3 Coder", "x", "Alibaba"},
      {"MiniMax M2", "x", "MiniMax"},
      {"Mistral Large", "x", "Mistral"},
      {"Nemotron", "x", "NVIDIA"},
      {"Muse", "x", "Meta"},
      {"Composer 1", "x", "Cursor"},
      {"MiMo", "x", "Xiaomi"},
      {"LongCat", "x", "Meituan"},
      {"Llama 4", "x", ""},
      {"Console", "x", "OpenAI"},                     // "sol" is found inside a word
      {"Big Pickle", "anthropic/claude-opus-4", "Anthropic"},  // the id counts too
      {"Kimi via GPT gateway", "x", "OpenAI"},        // the table's order decides, not the label's
  };
  for (const Case& c : cases)
    EXPECT_EQ(model_vendor(test_model({c.label, c.id})), c.vendor) << c.label;
  // Three vendors lead to an agent of their own. Composer has a vendor in the table above and
  // still gives no agent.
  EXPECT_EQ(vendor_agent(test_model({"Claude Opus 4"})), HarnessId::Claude);
  EXPECT_EQ(vendor_agent(test_model({"GPT-5"})), HarnessId::Codex);
  EXPECT_EQ(vendor_agent(test_model({"Gemini 3 Pro"})), HarnessId::Gemini);
  EXPECT_EQ(vendor_agent(test_model({"Composer 1"})), std::nullopt);
}

TEST(SpokenModelNames, ReferencesResolveOnlyOnReadyAgentsWithinRange) {
  // The three choices cover a ready agent with five models, one without a catalogue, and one that
  // has a catalogue but is not signed in.
  const std::vector<store::AgentChoice> choices = {
      ready(HarnessId::Codex, {{"M1"}, {"M2"}, {"M3"}, {"M4"}, {"M5"}}),
      unready(HarnessId::Claude, store::AgentReadiness::NotSignedIn),
      {HarnessId::Gemini, store::AgentReadiness::NotSignedIn, ready(HarnessId::Gemini, {{"G1"}}).catalog},
  };
  struct Case {
    std::string_view text;
    std::optional<std::size_t> position;
  };
  // References count from 1 and positions from 0, so "codex-3" is position 2 and "codex-0" is
  // nothing. One plus sign before the digits is accepted. Spaces, trailing letters and a capital
  // in the agent's name are not, and a number too large for the integer type must fail instead of
  // wrapping into range.
  const Case cases[] = {
      {"codex-3", 2}, {"codex-+3", 2}, {"codex-5", 4},     {"codex-0", std::nullopt}, {"codex-", std::nullopt},
      {"codex-+", std::nullopt}, {"codex-6", std::nullopt}, {"codex-3x", std::nullopt}, {"codex- 3", std::nullopt},
      {"Codex-3", std::nullopt}, {"codex3", std::nullopt},  {"claude-1", std::nullopt},
      {"gemini-1", std::nullopt},  // a catalogue, but not signed in
      {"codex-99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ModelRefHit> hit = find_model_ref(c.text, choices);
    // This has to be an ASSERT, because the lines below dereference both optionals.
    ASSERT_EQ(hit.has_value(), c.position.has_value()) << c.text;
    if (!hit) continue;
    // The hit points into the caller's vector rather than at a copy, so it is valid only while
    // that vector lives unchanged.
    EXPECT_EQ(hit->choice, &choices[0]);
    EXPECT_EQ(hit->position, *c.position);
    EXPECT_EQ(hit->model->label, "M" + std::to_string(*c.position + 1));
  }
  EXPECT_EQ(model_ref(HarnessId::OpenCode, 0), "opencode-1");

  // Within one agent readiness does not matter, but the agent does.
  EXPECT_EQ(agent_model_by_ref(choices[0], "claude-2"), nullptr);
  EXPECT_EQ(agent_model_by_ref(choices[0], "codex-2")->label, "M2");
  EXPECT_EQ(agent_model_by_ref(choices[2], "gemini-1")->label, "G1");
  EXPECT_EQ(agent_model_by_ref(choices[1], "claude-1"), nullptr);  // no catalogue
}

TEST(SpokenModelNames, EffortSuffixOfLabels) {
  struct Case {
    std::string_view label;
    std::optional<std::pair<std::string, std::string>> split;
  };
  // The suffix must be a known effort in brackets at the very end with a space before it, and it
  // comes back in lower case. Only the last bracket is taken: "A (b) (max)" splits into "A (b)"
  // and "max". An empty base is allowed.
  const Case cases[] = {
      {"GPT-5 (High)", {{"GPT-5", "high"}}},
      {"GPT-5 (preview)", std::nullopt},
      {"GPT-5 (high) beta", std::nullopt},
      {"A (b) (max)", {{"A (b)", "max"}}},
      {" (xhigh)", {{"", "xhigh"}}},
      {"GPT-5(low)", std::nullopt},
      {"GPT-5 ()", std::nullopt},
      {"GPT-5 (medium", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<EffortLabel> split = split_effort_label(c.label);
    ASSERT_EQ(split.has_value(), c.split.has_value()) << c.label;
    if (!split) continue;
    EXPECT_EQ(split->base, c.split->first);
    EXPECT_EQ(split->effort, c.split->second);
  }
}

TEST(SpokenModelNames, ModelFitsByWordAndAllNumbers) {
  const std::vector<records::ModelInfo> models = {test_model({"Claude Sonnet 4.5"}), test_model({"Claude Opus 4"}),
                                                  test_model({"Composer"})};
  EXPECT_TRUE(model_fits_name(models, 0, {"sonnet"}, {}));
  EXPECT_TRUE(model_fits_name(models, 0, {"sonnet"}, {"4.5"}));
  // This is what "sonnet 4 5" yields. Sonnet 4.5 holds neither 4 nor 5 as a number of its own, so
  // the shared word is not enough.
  EXPECT_FALSE(model_fits_name(models, 0, {"sonnet"}, {"4", "5"}));
  EXPECT_FALSE(model_fits_name(models, 1, {"sonnet"}, {}));
  EXPECT_FALSE(model_fits_name(models, 0, {}, {"4.5"}));  // an empty word set shares nothing
  // There are three models, so index 3 is one past the end and must give false, not a read out of
  // range.
  EXPECT_FALSE(model_fits_name(models, 3, {"sonnet"}, {}));
  const std::size_t candidates[] = {0, 1};
  // The keys are {4, 5} and {4}, and the longer one is greater when the first elements are equal.
  EXPECT_EQ(highest_version(models, candidates), 0u);
}

}  // namespace
}  // namespace lumo::harness
