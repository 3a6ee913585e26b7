/*
 * Serves fixed model lists from a local fake server and checks how provider_model_catalog turns
 * each provider's format into one catalogue: which ids stay, their order, labels, limits and
 * source text. The fixture passes the same hosts, public limits, HTTP client and time to each
 * call, so the agent and the account decide the result. Limits absent from an answer are filled in
 * from the public table. Ids added by hand to an account join the server's list, or replace it
 * when the server can't be reached.
 */
#include "harness/models/ProviderModels.h"

#include "CaptureLogger.h"
#include "FakeModelServer.h"
#include "HeldPort.h"
#include "backend/HttpClient.h"
#include "base/Runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using records::HarnessId;
using PlainJson = nlohmann::json;

std::vector<std::string> listed_ids(const records::ModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& model : catalog.models)
    out.push_back(model.id);
  return out;
}

records::Account api_account(std::string provider, std::string base_url = {}) {
  records::Account account;
  account.kind = "api";
  account.provider = std::move(provider);
  account.credential = "sk-test-1234567890";
  // An empty address leaves the field as the record was made, so the account goes to the
  // provider's host from the fixture.
  if (!base_url.empty()) account.base_url = std::move(base_url);
  return account;
}

class ProviderModels : public ::testing::Test {
 protected:
  Result<records::ModelCatalog> build(HarnessId agent, const records::Account& account) {
    // The last argument is the fetch time, which comes back as the catalogue's fetched value.
    return provider_model_catalog(agent, account, limits, *http, hosts, 42);
  }

  // Members are built in this order and destroyed in reverse: the log and runtime must be there
  // before the client that uses them, and the server before the hosts that read its address.
  testing::CaptureLogger log;
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<backend::HttpClient> http = std::move(*backend::HttpClient::create(runtime, log));
  // Each path maps to the body the server answers with. The lists mix entries to keep with ones
  // that must be dropped, such as one without an id, the bare "o", and a Gemini entry that only
  // offers embedContent.
  FakeModelServer server{PlainJson{
      {"/v1/models",
       {{"body",
         {{"data",
           {{{"id", "gpt-5"}}, {{"id", "o3-mini"}}, {{"id", "o"}}, {{"id", "gpt-5-codex"}}, {{"id", "dall-e-3"}},
            {{"id", "babbage"}}, {{"id", "my-codex-x"}}, {{"display_name", "no id"}}}}}}}},
      {"/api/v1/models",
       {{"body",
         {{"data",
           {{{"id", "openai/gpt-5"}, {"name", "OpenAI: GPT-5"}, {"context_length", 400000}},
            {{"id", "anthropic/claude-opus-4.5"}, {"name", "Anthropic: Claude Opus 4.5"},
             {"top_provider", {{"max_completion_tokens", 32000}}}},
            {{"id", "plain"}, {"name", "Plain"}}}}}}}},
      {"/v1beta/models",
       {{"body",
         {{"models",
           {{{"name", "models/gemini-2.5-pro"}, {"displayName", "Gemini 2.5 Pro"},
             {"supportedGenerationMethods", {"generateContent"}}, {"inputTokenLimit", 1048576},
             {"outputTokenLimit", 65536}},
            {{"name", "models/gemini-embedding"}, {"supportedGenerationMethods", {"embedContent"}}},
            {{"name", "models/gemma-3"}, {"supportedGenerationMethods", {"generateContent"}}}}}}}}},
      {"/api/tags",
       {{"body", {{"models", {{{"name", "qwen3:8b"}, {"details", {{"parameter_size", "8.2B"}}}}, {{"name", "llama3"}}}}}}}},
  }};
  // All the hosts are the one fake server, so only the request path tells the providers apart.
  ProviderHosts hosts{server.base(), server.base(), server.base(), server.base()};
  // The first table is keyed by provider and model, the second by the bare model id. The two
  // numbers are the context and output limits.
  PublicModelLimits limits{
      {{"anthropic/claude-opus-4.5", {200000, 64000, true}},
       {"openai/gpt-5", {400000, 128000, true}},
       {"amazon-bedrock/anthropic.claude-sonnet-4-5", {200000, 64000, true}},
       {"amazon-bedrock/amazon.nova-pro", {300000, 5000, false}},
       {"openrouter/anthropic/claude-opus-4.5", {200000, 0, true}}},
      {{"gpt-5", {400000, 128000, true}}}};
};

TEST_F(ProviderModels, OpenAiKeepsOnlyItsAgentModels) {
  auto catalog = build(HarnessId::Codex, api_account("openai"));
  ASSERT_TRUE(catalog) << catalog.error().message();
  // The result is sorted by id, not in the server's order, where "o3-mini" came second. An id
  // stays for a "gpt-" start, an "o" followed by a digit, or "codex" inside it, as in
  // "my-codex-x"; "o", "dall-e-3" and "babbage" go.
  EXPECT_THAT(listed_ids(*catalog), ::testing::ElementsAre("gpt-5", "gpt-5-codex", "my-codex-x", "o3-mini"));
  EXPECT_EQ(catalog->models[0].context, 400000u);
  EXPECT_TRUE(catalog->models[0].is_default);
  EXPECT_TRUE(catalog->models[3].reasoning);  // listed nowhere in the catalogue
  EXPECT_EQ(catalog->source, "OpenAI API");
  EXPECT_EQ(catalog->fetched, 42u);
  EXPECT_THAT(catalog->effort_levels, ::testing::ElementsAre("minimal", "low", "medium", "high", "xhigh"));
  // The recorded request shows "set" in place of the key, so this checks that the header was sent,
  // not its value.
  EXPECT_EQ(server.requests().back()["headers"]["authorization"], "set");
}

TEST_F(ProviderModels, OpenRouterListsByVendorAndClaudeCodeOnlyAnthropic) {
  auto codex = build(HarnessId::Codex, api_account("openrouter"));
  ASSERT_TRUE(codex) << codex.error().message();
  EXPECT_THAT(listed_ids(*codex), ::testing::ElementsAre("anthropic/claude-opus-4.5", "openai/gpt-5", "plain"));
  const auto& opus = codex->models[0];
  // The vendor before the colon is taken off the reported name: "Anthropic: Claude Opus 4.5"
  // becomes "Claude Opus 4.5". The group comes from the id, up to its slash.
  EXPECT_EQ(opus.label, "Claude Opus 4.5");
  EXPECT_EQ(opus.group, "anthropic");
  EXPECT_EQ(opus.context, 200000u);  // the catalogue's, as none was reported
  // The reported 32000 wins over the 64000 that the public table holds for the same model.
  EXPECT_EQ(opus.output, 32000u);
  EXPECT_TRUE(opus.is_default);
  const auto& gpt = codex->models[1];
  EXPECT_EQ(gpt.label, "GPT-5");
  EXPECT_EQ(gpt.context, 400000u);
  EXPECT_EQ(gpt.output, 128000u);  // found through "openai/gpt-5"
  EXPECT_EQ(codex->models[2].context, std::nullopt);
  EXPECT_FALSE(codex->models[2].reasoning);
  // An id without a slash is its own group.
  EXPECT_EQ(codex->models[2].group, "plain");

  auto claude = build(HarnessId::Claude, api_account("openrouter"));
  ASSERT_TRUE(claude);
  EXPECT_THAT(listed_ids(*claude), ::testing::ElementsAre("anthropic/claude-opus-4.5"));
  EXPECT_EQ(claude->effort_levels.size(), 5u);
}

TEST_F(ProviderModels, GeminiSendsTheKeyInAHeaderNeverInTheAddress) {
  auto catalog = build(HarnessId::Pi, api_account("google"));
  ASSERT_TRUE(catalog) << catalog.error().message();
  // The "models/" prefix is taken off the id. The embedding model is dropped for its method, and
  // "gemma-3" is dropped although it supports generateContent.
  EXPECT_THAT(listed_ids(*catalog), ::testing::ElementsAre("gemini-2.5-pro"));
  EXPECT_EQ(catalog->models[0].label, "Gemini 2.5 Pro");
  EXPECT_EQ(catalog->models[0].context, 1048576u);
  EXPECT_EQ(catalog->effort_levels.front(), "off");
  const auto request = server.requests().back();
  // The whole address is compared, so a key added as a query parameter would fail here.
  EXPECT_EQ(request["url"], "/v1beta/models?pageSize=100");
  EXPECT_EQ(request["headers"]["x-goog-api-key"], "set");
}

TEST_F(ProviderModels, LocalServersAndHandAddedIds) {
  auto ollama_account = api_account("ollama", server.base());
  // "llama3" is also in the server's answer and must come out once, while "mine" is known only
  // from the account. The merged list is sorted, which puts "qwen3:8b" last.
  ollama_account.models = {"llama3", "mine"};
  auto ollama = build(HarnessId::Claude, ollama_account);
  ASSERT_TRUE(ollama) << ollama.error().message();
  EXPECT_THAT(listed_ids(*ollama), ::testing::ElementsAre("llama3", "mine", "qwen3:8b"));
  // The description is the parameter size from the server's details, and stays empty for a model
  // reported without any.
  EXPECT_EQ(ollama->models[2].description, "8.2B");
  EXPECT_EQ(ollama->models[0].description, "");
  EXPECT_EQ(ollama->models[0].context, std::nullopt);
  EXPECT_EQ(ollama->source, "Ollama at " + server.base());
  EXPECT_TRUE(ollama->effort_levels.empty());

  // A server that is down (a port the test holds, where nothing listens): the hand-added ids
  // alone, or the error asking for them.
  const testing::HeldPort closed;
  auto down = api_account("lmstudio", closed.url());
  down.models = {"a", "b"};
  auto manual = build(HarnessId::Codex, down);
  ASSERT_TRUE(manual) << manual.error().message();
  EXPECT_THAT(listed_ids(*manual), ::testing::ElementsAre("a", "b"));
  EXPECT_EQ(manual->source, "manual list");
  EXPECT_EQ(manual->models[0].description, "manual");
  // With no ids to fall back on, the same unreachable server now gives an error instead of a list.
  down.models.clear();
  auto failed = build(HarnessId::Codex, down);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), ::testing::StartsWith(closed.url() + "/v1/models → "));
  EXPECT_THAT(failed.error().message(), ::testing::EndsWith(" — add model ids manually."));

  auto azure = build(HarnessId::Codex, api_account("azure"));
  ASSERT_FALSE(azure);
  EXPECT_EQ(azure.error().message(), "unknown provider azure");
}

// OpenCode, Codex and pi reach an OpenAI-style server at the address with its "/v1", so that is
// how users give it; Claude Code's servers are given without. Either way the list comes from the
// server's one "/v1/models".
TEST_F(ProviderModels, CustomServerIsListedWithOrWithoutItsV1) {
  // An address that already ends in "/v1" must not have it doubled: both forms request
  // "/v1/models" and report the same source.
  for (const std::string& address : {server.base(), server.base() + "/v1"}) {
    SCOPED_TRACE(address);
    auto catalog = build(HarnessId::OpenCode, api_account("custom", address));
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_THAT(listed_ids(*catalog), ::testing::Contains("gpt-5"));
    EXPECT_EQ(catalog->source, server.base() + "/v1/models");
    EXPECT_EQ(server.requests().back()["url"], "/v1/models");
  }
}

TEST_F(ProviderModels, BedrockListsClaudeModelsOfThePublicCatalogue) {
  auto catalog = build(HarnessId::Claude, api_account("bedrock"));
  ASSERT_TRUE(catalog);
  // This list is taken from the public limits table rather than a server's answer. The
  // "amazon-bedrock/" prefix is cut from the id, and "amazon.nova-pro" is left out as it isn't a
  // Claude model.
  EXPECT_THAT(listed_ids(*catalog), ::testing::ElementsAre("anthropic.claude-sonnet-4-5"));
  EXPECT_EQ(catalog->models[0].group, "amazon-bedrock");
  EXPECT_EQ(catalog->models[0].output, 64000u);
  EXPECT_EQ(catalog->source, "models.dev (amazon-bedrock)");
}

}  // namespace
}  // namespace lumo::harness
