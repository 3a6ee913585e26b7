/*
 * Builds catalogs of Claude models from public limits, an account cache, the models resolved
 * earlier and the version of Claude Code, and checks the ids, labels, context sizes and notes that
 * come out. The tests share one table of limits and go through build, whose defaults let each test
 * change only the input it is about. The last test calls the lookup of the newest id and the
 * labelling directly.
 */
#include "harness/models/ClaudeModels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Each entry is there to be chosen or passed over. Opus 4.5 must win over 4.1, and the opus-9
// entry must lose in spite of its higher number because it is not under "anthropic/". Haiku is
// listed with 1,000,000 tokens so that its cap shows.
const PublicModelLimits kLimits{
    {{"anthropic/claude-opus-4-5", {1'000'000, 64'000, true}},
     {"anthropic/claude-opus-4-1", {200'000, 32'000, true}},
     {"anthropic/claude-sonnet-4-6-20260101", {1'000'000, 64'000, true}},  // dated: never the newest
     {"anthropic/claude-sonnet-4-5", {400'000, 64'000, true}},
     {"anthropic/claude-haiku-4-5", {1'000'000, 8'000, true}},
     {"anthropic/claude-fable-5-2", {300'000, 16'000, true}},
     {"other/claude-opus-9", {1, 1, false}}},
    {}};

Json account_cache(std::string_view type, std::string_view tier = {}) {
  Json cache = {{"oauthAccount", {{"organizationType", type}}}};
  // The member is added only for a tier that is not empty, so the other caches lack it altogether.
  if (!tier.empty()) cache["oauthAccount"]["organizationRateLimitTier"] = tier;
  return cache;
}

records::ModelCatalog build(const Json& cache, std::optional<std::string> version = "2.1.400",
                            const records::ClaudeResolved& resolved = {}, const PublicModelLimits& limits = kLimits) {
  return claude_model_catalog({limits, cache, resolved, std::move(version), "default", 7});
}

std::vector<std::string> catalog_ids(const records::ModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& model : catalog.models)
    out.push_back(model.id);
  return out;
}

TEST(ClaudeModels, TierFromThePlan) {
  struct Row {
    Json cache;
    std::optional<std::string> tier;
    std::string_view default_family;
  };
  // The rate limit tier refines the plan only when it names it: "default_claude_max_20x" gives
  // "max_20x", but "tier_5" leaves plain "max". "claude_max_pro" holds both plan names and counts
  // as max. An unknown plan keeps its full name, and without a cache there is no tier and sonnet
  // is the default.
  const Row rows[] = {
      {account_cache("claude_max", "default_claude_max_20x"), "max_20x", "opus"},
      {account_cache("claude_max"), "max", "opus"},
      {account_cache("claude_max", "tier_5"), "max", "opus"},
      {account_cache("claude_max_pro"), "max", "opus"},
      {account_cache("claude_pro"), "pro", "sonnet"},
      {account_cache("claude_team"), "claude_team", "sonnet"},
      {Json(nullptr), std::nullopt, "sonnet"},
  };
  for (const Row& row : rows) {
    const auto catalog = build(row.cache);
    EXPECT_EQ(catalog.tier, row.tier) << row.cache.dump();
    // Compares the flag on every model, so a wide variant such as "opus[1m]" must not be marked as
    // default beside "opus".
    for (const auto& model : catalog.models)
      EXPECT_EQ(model.is_default, model.id == row.default_family) << model.id;
  }
}

TEST(ClaudeModels, FamiliesWithLimitsCapsAndWideVariants) {
  // The max plan gives plain opus its full 1,000,000 tokens and still lists the wide variant.
  // Sonnet has 400,000 in the table and gets no wide variant.
  const auto max = build(account_cache("claude_max", "max_20x"));
  EXPECT_THAT(catalog_ids(max), ElementsAre("opus", "opus[1m]", "sonnet", "haiku"));
  EXPECT_EQ(max.models[0].label, "Opus 4.5");
  EXPECT_EQ(max.models[0].context, 1'000'000u);
  EXPECT_EQ(max.models[1].label, "Opus 4.5 · 1M");
  EXPECT_EQ(max.models[1].description, "1M-token context window");
  EXPECT_EQ(max.models[1].output, 64'000u);
  EXPECT_EQ(max.models[2].context, 400'000u);
  EXPECT_EQ(max.models[3].context, 200'000u);  // haiku is always capped and never wide
  EXPECT_EQ(max.models[3].description, "Fastest, for simple tasks");

  // On the pro plan plain opus is capped at 200,000, and the 1,000,000 tokens come only with
  // "opus[1m]".
  const auto pro = build(account_cache("claude_pro"));
  EXPECT_THAT(catalog_ids(pro), ElementsAre("opus", "opus[1m]", "sonnet", "haiku"));
  EXPECT_EQ(pro.models[0].context, 200'000u);
  EXPECT_EQ(pro.models[1].context, 1'000'000u);
  EXPECT_EQ(pro.source, "Claude Code account cache (~/.claude.json)");
  EXPECT_THAT(pro.effort_levels, ElementsAre("low", "medium", "high", "xhigh", "max"));

  // With no limits at all the families remain, but without version numbers, context sizes or wide
  // variants.
  const auto bare = build(Json(nullptr), std::nullopt, {}, PublicModelLimits{});
  EXPECT_THAT(catalog_ids(bare), ElementsAre("opus", "sonnet", "haiku"));
  EXPECT_EQ(bare.models[0].label, "Opus");
  EXPECT_EQ(bare.models[0].context, std::nullopt);
  EXPECT_EQ(bare.update_note, std::nullopt);
}

TEST(ClaudeModels, ResolvedModelsOfThisVersionShowWhatClaudeCodeRuns) {
  // Resolved models count only while "_cli" equals the running version. With 2.1.400 on both sides
  // opus is shown as 4.1, and with 2.1.401 the entry is ignored and the newest public model, 4.5,
  // is back.
  records::ClaudeResolved resolved{{"_cli", "2.1.400"}, {"default|opus", "claude-opus-4-1-20250805"}};
  const auto same = build(account_cache("claude_pro"), "2.1.400", resolved);
  EXPECT_EQ(same.models[0].label, "Opus 4.1");
  EXPECT_EQ(same.models[0].description, "Newest on your Claude Code — Opus 4.5 needs an update");
  EXPECT_EQ(same.models[1].label, "Opus 4.1 · 1M");

  const auto other = build(account_cache("claude_pro"), "2.1.401", resolved);
  EXPECT_EQ(other.models[0].label, "Opus 4.5");
  EXPECT_EQ(other.models[0].description, "Most capable for complex work");
}

TEST(ClaudeModels, AdditionalOptionsAndTheFableVersionGate) {
  Json cache = account_cache("claude_max");
  // Of these four, the repeated "opus" and the empty value are dropped. The "[1m]" ending gives
  // sonnet 1,000,000 tokens although the table says 400,000.
  cache["additionalModelOptionsCache"] = Json::array({
      {{"value", "claude-fable-5-1"}, {"label", "Fable"}, {"description", "Preview · Our storyteller"}},
      {{"value", "opus"}, {"label", "again"}},
      {{"value", ""}},
      {{"value", "claude-sonnet-4-5[1m]"}, {"label", "Sonnet wide"}},
  });
  // Two version steps are tested at their edges. At 2.1.272 the account's own fable entry stays as
  // it is, and from 2.1.273 it becomes "fable" with the newest public version. The update note
  // lasts through 2.1.320 and is gone at 2.1.321.
  const auto old = build(cache, "2.1.272");
  EXPECT_THAT(catalog_ids(old), ElementsAre("opus", "opus[1m]", "sonnet", "haiku", "claude-fable-5-1", "claude-sonnet-4-5[1m]"));
  EXPECT_EQ(old.models[4].label, "Fable");
  EXPECT_EQ(old.models[5].context, 1'000'000u);
  EXPECT_EQ(old.update_note, "Fable 5.2 needs Claude Code 2.1.321 or newer");

  const auto current = build(cache, "2.1.273");
  ASSERT_EQ(current.models[4].id, "fable");
  EXPECT_EQ(current.models[4].label, "Fable 5.2");
  EXPECT_EQ(current.models[4].description, "Our storyteller");
  EXPECT_EQ(current.models[4].context, 300'000u);
  EXPECT_EQ(build(cache, "2.1.320").update_note, "Fable 5.2 needs Claude Code 2.1.321 or newer");
  EXPECT_EQ(build(cache, "2.1.321").update_note, std::nullopt);
  EXPECT_EQ(build(cache, "2.1.321").agent_version, "2.1.321");
}

TEST(ClaudeModels, AccessListKeepsOnlyItsModels) {
  Json cache = account_cache("claude_max");
  // The number in the list is passed over. "sonnet" also lets its wide variant through, which
  // exists here only because the limit is raised to 1,000,000 below. Opus, the default on this
  // plan, is not in the list, so no model is marked as default.
  cache["modelAccessCache"] = Json::array({"sonnet", 3});
  PublicModelLimits limits = kLimits;
  limits.by_path["anthropic/claude-sonnet-4-5"].context = 1'000'000;
  const auto catalog = build(cache, "2.1.400", {}, limits);
  EXPECT_THAT(catalog_ids(catalog), ElementsAre("sonnet", "sonnet[1m]"));
  for (const auto& model : catalog.models)
    EXPECT_FALSE(model.is_default);
}

TEST(ClaudeModels, NewestIdAndLabels) {
  EXPECT_EQ(anthropic_prefixed_model(kLimits, "opus"), "claude-opus-4-5");
  EXPECT_EQ(anthropic_prefixed_model(kLimits, "sonnet"), "claude-sonnet-4-5");
  EXPECT_EQ(anthropic_prefixed_model(kLimits, "mythos"), std::nullopt);
  EXPECT_EQ(claude_model_label("claude-opus-4-5-20251101"), "Opus 4.5");
  // A family name without a version has no label.
  EXPECT_EQ(claude_model_label("opus"), std::nullopt);
}

}  // namespace
}  // namespace lumo::harness
