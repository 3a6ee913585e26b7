/*
 * Builds model catalogues from faked sources and checks what they hold, when they are cached and
 * which context windows they show. The fixture is itself the ModelCatalogSources that the
 * catalogues ask, so a test changes a field such as options, updating or probe_error and then asks
 * again. The probe counter tells a cached answer from a fresh one. Later tests check the option
 * and word helpers and the ContextWindowTable on their own.
 */
#include "harness/models/ModelCatalogs.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/HttpClient.h"
#include "base/Runtime.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ConfigChoices.h"
#include "harness/models/ContextWindowTable.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using records::HarnessId;
using ::testing::ElementsAre;

// Passes account lookups on to NoAccounts, except that "bedrock" is an API account for whichever
// agent is asked. That one name is enough to reach the path where models come from a provider.
class ApiAccounts final : public AccountLookup {
 public:
  // Members are built in the order they are declared, so m_none copies home before m_home moves it
  // away. Declaring m_home first would hand m_none a moved-from path.
  explicit ApiAccounts(std::filesystem::path home) : m_none(home), m_home(std::move(home)) {}
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view> account) const override {
    // The account's name travels in the environment so that the probe can check which account it
    // was started for.
    return {{"ACCOUNT", std::string(account.value_or("default"))}};
  }
  std::vector<records::Account> harness_accounts(HarnessId agent) const override { return m_none.harness_accounts(agent); }
  std::optional<records::Account> find_account(HarnessId agent, std::string_view name) const override {
    if (name == "bedrock") {
      records::Account account;
      account.name = "bedrock";
      account.kind = "api";
      account.provider = "bedrock";
      return account;
    }
    return m_none.find_account(agent, name);
  }
  std::optional<std::filesystem::path> harness_home_dir(HarnessId agent, std::string_view name) const override {
    return m_none.harness_home_dir(agent, name);
  }

 private:
  NoAccounts m_none;
  std::filesystem::path m_home;
};

// The model option mixes a group with a plain entry, and the group has an entry with an empty
// value. Two models should come out of the three entries.
const Json kCodexOptions = Json::parse(R"([
  {"id": "mode", "category": "mode", "currentValue": "auto", "options": [{"value": "auto"}]},
  {"id": "model", "category": "model", "currentValue": "openai/gpt-5",
   "options": [{"name": "OpenAI", "options": [{"value": "openai/gpt-5", "name": "OpenAI/GPT-5", "description": "big"},
                                             {"value": "", "name": "none"}]},
               {"value": "local", "name": "Local one"}]}
])");

class ModelCatalogsTest : public ::testing::Test, public ModelCatalogSources {
 protected:
  PublicModelLimits public_limits() override { return limits; }
  std::optional<std::string> api_key(const records::Account& account) override { return account.credential; }
  bool agent_update_running(HarnessId) override { return updating; }
  Result<Json> acp_probe_models(HarnessId, std::string_view folder, const platform::EnvPairs& env) override {
    // Counted before the error check, so failed probes count as well.
    ++probes;
    EXPECT_EQ(folder, "/tmp");
    // Every probe in these tests must be for the default account; the environment's first value
    // carries its name.
    EXPECT_EQ(env.at(0).second, "default");
    if (probe_error) return Error(*probe_error, base::ErrorKind::NotInstalled);
    return options;
  }

  testing::TempDir home;
  testing::FakeClock clock{1'800'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  ApiAccounts accounts{home.path()};
  ContextWindowTable windows{data, accounts};
  // The version text is given directly, so no program is run for it; the catalogue is expected to
  // show only the leading number.
  ClaudeCliVersion version{clock, [] { return std::optional<std::string>("2.1.400 (Claude Code)"); }};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<backend::HttpClient> http = std::move(*backend::HttpClient::create(runtime, log));
  // Limits are found by provider and model joined with a slash. The second list stays empty, so a
  // model that is not listed by its full path gets no figures.
  PublicModelLimits limits{{{"openai/gpt-5", {400'000, 128'000, true}},
                            {"amazon-bedrock/anthropic.claude-x", {200'000, 0, true}}},
                           {}};
  Json options = kCodexOptions;
  std::optional<std::string> probe_error;
  bool updating = false;
  int probes = 0;
  // Declared last because its initialiser uses the members above it; being last, it is also
  // destroyed before them.
  ModelCatalogs catalogs{{data, accounts, windows, version, *http, {}, *this}};
};

TEST_F(ModelCatalogsTest, ProtocolAgentsFromTheirOptionsCachedSixHours) {
  auto built = catalogs.model_catalog_for(HarnessId::Codex, std::nullopt, false);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->source, "Codex session config options (ACP)");
  EXPECT_EQ(built->model_option_id, "model");
  ASSERT_EQ(built->models.size(), 2u);
  // The provider "openai" comes from the id and its prefix is cut from the name, so "OpenAI/GPT-5"
  // becomes "GPT-5". The figures and the first true come from the public limits, and the last true
  // marks the option's current value. "local" has no provider and no limits entry, so its figures
  // stay unset.
  EXPECT_EQ(built->models[0], (records::ModelInfo{"openai/gpt-5", "GPT-5", "big", "openai", 400'000, 128'000, true, true}));
  EXPECT_EQ(built->models[1], (records::ModelInfo{"local", "Local one", "", "", {}, {}, false, false}));
  // The options offer no effort choice, so these levels are Codex's fixed ones, and no default is
  // claimed.
  EXPECT_THAT(built->effort_levels, ElementsAre("minimal", "low", "medium", "high", "xhigh"));
  EXPECT_EQ(built->effort_default, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(home / ".lumo/cache/models-codex-default.json"));

  // Six hours are 21,600,000 ms. One millisecond short of that still serves the cached copy, and
  // the next one makes it stale.
  clock.advance(21'599'999ms);
  ASSERT_TRUE(catalogs.model_catalog_for(HarnessId::Codex, std::nullopt, false));
  EXPECT_EQ(probes, 1);
  clock.advance(1ms);
  ASSERT_TRUE(catalogs.model_catalog_for(HarnessId::Codex, std::nullopt, false));
  EXPECT_EQ(probes, 2);

  // While the agent updates, any cached copy is served, even when a refresh is asked for.
  updating = true;
  clock.advance(100h);
  ASSERT_TRUE(catalogs.model_catalog_for(HarnessId::Codex, std::nullopt, true));
  EXPECT_EQ(probes, 2);
  // With the cached copy gone there is nothing left to serve during the update, so the call fails
  // instead of starting a probe.
  catalogs.forget_model_cache(HarnessId::Codex, "default");
  auto refused = catalogs.model_catalog_for(HarnessId::Codex, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Lumo is updating Codex in the background. Try again in a moment.");
}

TEST_F(ModelCatalogsTest, ProbeErrorsAndCursorWithoutEffort) {
  probe_error = "Cursor is not installed (no ACP launcher found)";
  auto failed = catalogs.model_catalog_for(HarnessId::Cursor, std::nullopt, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), *probe_error);
  EXPECT_EQ(failed.error().kind(), base::ErrorKind::NotInstalled);
  // The failure was not cached: the next call probes again without a refresh being asked for.
  probe_error.reset();
  auto cursor = catalogs.model_catalog_for(HarnessId::Cursor, std::nullopt, false);
  ASSERT_TRUE(cursor);
  // The same options gave Codex its fixed levels; Cursor has none to fall back on.
  EXPECT_TRUE(cursor->effort_levels.empty());
  // The effort option is recognised by its category here, and its values and current value become
  // the levels and the default.
  options = Json::parse(R"([{"id": "effort", "category": "thought_level", "currentValue": "high",
                             "options": [{"value": "low"}, {"value": "high"}]}])");
  auto pi = catalogs.model_catalog_for(HarnessId::Pi, std::nullopt, true);
  ASSERT_TRUE(pi);
  EXPECT_THAT(pi->effort_levels, ElementsAre("low", "high"));
  EXPECT_EQ(pi->effort_default, "high");
  EXPECT_EQ(pi->effort_option_id, "effort");
}

TEST_F(ModelCatalogsTest, ApiAccountsAndClaudeCodeAndContextWindows) {
  // An API account of Claude Code comes from its provider, not from Claude Code's own cache.
  auto bedrock = catalogs.model_catalog_for(HarnessId::Claude, std::optional<std::string_view>("bedrock"), false);
  ASSERT_TRUE(bedrock) << bedrock.error().message();
  // The id is the limits path without its "amazon-bedrock/" part. No probe can have supplied it,
  // as that would have failed the account check.
  EXPECT_THAT(bedrock->models.front().id, "anthropic.claude-x");
  EXPECT_TRUE(std::filesystem::exists(home / ".lumo/cache/models-claude-bedrock.json"));

  auto claude = catalogs.model_catalog_for(HarnessId::Claude, std::nullopt, false);
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->source, "Claude Code account cache (~/.claude.json)");
  EXPECT_EQ(claude->agent_version, "2.1.400");
  // Claude Code's own account already reads from a cache file, so no second copy is written for
  // it.
  EXPECT_FALSE(std::filesystem::exists(home / ".lumo/cache/models-claude-default.json"));

  // A window seen for the default model replaces the default model's context only.
  EXPECT_TRUE(catalogs.note_context_window(HarnessId::Codex, "default", std::nullopt, 272'000));
  // The answer tells whether something new was stored: the same figure again, or a window of 0,
  // changes nothing.
  EXPECT_FALSE(catalogs.note_context_window(HarnessId::Codex, "default", std::nullopt, 272'000));
  EXPECT_FALSE(catalogs.note_context_window(HarnessId::Codex, "default", "local", 0));
  auto codex = catalogs.cached_model_catalog(HarnessId::Codex);
  ASSERT_TRUE(codex);
  // The seen window wins over the 400,000 of the public limits. It was noted without a model name,
  // so "local" must stay without one.
  EXPECT_EQ(codex->models[0].context, 272'000u);
  EXPECT_EQ(codex->models[1].context, std::nullopt);
}

TEST(ModelCatalogOptions, FlattenAndWordMatches) {
  const Json grouped = Json::parse(R"([{"name": "G", "options": [{"value": "a"}, {"value": ""}]},
                                       {"value": "b", "name": "Bee", "description": 3}, "junk", {"name": "no value"}])");
  // A missing name falls back to the value, and a description that is not text becomes empty.
  // Entries with an empty value or none, and items that are not objects, are dropped.
  EXPECT_THAT(flatten_config_options(grouped),
              ElementsAre(ConfigChoice{"a", "a", ""}, ConfigChoice{"b", "Bee", ""}));
  EXPECT_TRUE(flatten_config_options(Json::object()).empty());

  const std::string_view candidates[] = {"yes", "do it"};
  const std::vector<std::string> words = {"well", "yes"};
  // With a word list, one matching word is enough. Without one the whole text is searched, and a
  // candidate must end at a word boundary: "do it now" matches but "do itself" does not. Letter
  // case counts.
  EXPECT_TRUE(any_word_matches(candidates, words, "well yes"));
  EXPECT_TRUE(any_word_matches(candidates, {}, "do it now"));
  EXPECT_TRUE(any_word_matches(candidates, {}, "do it"));
  EXPECT_FALSE(any_word_matches(candidates, {}, "do itself"));
  EXPECT_FALSE(any_word_matches(candidates, {}, "Yes"));
}

TEST(ContextWindowTableTest, CodexCacheAndOwnWindows) {
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  NoAccounts accounts(home.path());
  ContextWindowTable table(data, accounts);
  std::filesystem::create_directories(home / ".codex");
  testing::write_text(home / ".codex/models_cache.json",
                      R"({"models": [{"slug": "gpt-5", "context_window": 400000},
                                     {"slug": "gpt-5-mini", "context_window": 400000, "effective_context_window_percent": 95},
                                     {"id": "other", "context_window": 1000}]})");
  records::ModelCatalog catalog;
  catalog.models = {{"gpt-5", "", "", "", 1, {}, false, true},
                    {"gpt-5-mini", "", "", "", {}, {}, false, false},
                    {"other", "", "", "", {}, {}, false, false}};
  EXPECT_TRUE(table.record_context_window(HarnessId::Codex, "default", "other", 5));
  EXPECT_TRUE(table.record_context_window(HarnessId::Codex, "default", std::nullopt, 9));
  const auto applied = table.apply_context_windows(catalog, HarnessId::Codex, "default");
  // A window recorded for the account wins over both the catalogue's 1 and the 400,000 in Codex's
  // cache.
  EXPECT_EQ(applied.models[0].context, 9u);        // the default model's own window
  // Nothing was recorded for this model, so the cache applies: 95 percent of 400,000.
  EXPECT_EQ(applied.models[1].context, 380'000u);  // Codex's cache, with its percent
  EXPECT_EQ(applied.models[2].context, 5u);
  // Codex's cache file is not used for another agent. The empty value also shows that the first
  // call left the catalogue passed in unchanged.
  EXPECT_EQ(table.apply_context_windows(catalog, HarnessId::Pi, "default").models[1].context, std::nullopt);

  // A broken table reads as empty and is rewritten with the one key.
  std::filesystem::create_directories(home / ".lumo/cache");
  testing::write_text(home / ".lumo/cache/windows.json", "{\"codex|");
  EXPECT_TRUE(table.record_context_window(HarnessId::Gemini, "work", "m", 7));
  // Keys join agent, account and model with bars. The two Codex windows recorded earlier went with
  // the broken file, so the new key stands alone.
  EXPECT_EQ(table.read_context_windows(), (records::ContextWindows{{"gemini|work|m", 7}}));
}

}  // namespace
}  // namespace lumo::harness
