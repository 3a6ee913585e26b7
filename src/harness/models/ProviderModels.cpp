/*
 * Turns one account into a model catalogue by choosing a branch on the provider's name. Each
 * branch fills the same list and names its source: the hosted providers and local servers are
 * asked over HTTP, while Bedrock and Vertex are read from the public limits table that also fills
 * in missing sizes elsewhere. A failed request or an unknown provider ends the build with an
 * error, except that a local OpenAI-style server may fail when the user has typed in model ids.
 * After the branches come the shared steps, in a fixed order: add the manual ids, sort, mark the
 * default, attach the effort levels.
 */
#include "harness/models/ProviderModels.h"

#include "base/JsonTree.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/JsonFetch.h"
#include "platform/SortOrders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

namespace {

using Json = nlohmann::ordered_json;

// The elements of an array member; none for any other shape.
const Json::array_t* list_member(const Json& answer, std::string_view name) {
  // The returned pointer looks into `answer`, so the caller must keep the answer alive while it
  // walks the list.
  const Json* list = base::find_member(answer, name);
  return list != nullptr && list->is_array() ? list->get_ptr<const Json::array_t*>() : nullptr;
}

// A 0 stands for an unknown size, so the field stays empty instead of claiming a limit of zero.
void set_if_known(std::optional<std::uint64_t>& field, std::uint64_t value) {
  if (value != 0) field = value;
}

// Keeps "gpt-…", an "o" followed by a digit, and anything with "codex" in it: "o3-mini" and
// "codex-mini-latest" pass, while "omni-moderation-latest" fails on its second character and
// "text-embedding-3-small" matches nothing.
bool openai_model_kept(std::string_view id) {
  return id.starts_with("gpt-") || (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9') ||
         id.find("codex") != std::string_view::npos;
}

// Splits at the last separator, so "Anthropic: Claude Sonnet 4" gives "Claude Sonnet 4"; a text
// without the separator comes back whole.
std::string after_last(std::string_view text, std::string_view separator) {
  auto at = text.rfind(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(at + separator.size()));
}

void add_openrouter(const Json& answer, records::HarnessId agent, const PublicModelLimits& limits,
                    std::vector<records::ModelInfo>& models) {
  const auto* list = list_member(answer, "data");
  if (list == nullptr) return;
  for (const Json& element : *list) {
    std::string id = base::string_or_empty(element, "id");
    // Claude is offered only Anthropic's models here; other agents get the whole list.
    if (agent == records::HarnessId::Claude && !id.starts_with("anthropic/")) continue;
    records::ModelInfo model;
    model.label = after_last(base::string_or(element, "name", id), ": ");
    // The maker's part of the id becomes the group: "openai/gpt-5" goes under "openai". Without a
    // slash, `find` gives npos and the whole id is the group.
    model.group = id.substr(0, id.find('/'));
    const auto context = base::unsigned_member(element, "context_length");
    const Json* top = base::find_member(element, "top_provider");
    const auto output = top != nullptr ? base::unsigned_member(*top, "max_completion_tokens") : std::nullopt;
    // The table is searched under "openrouter/<id>". Sizes that OpenRouter reports win over the
    // table's, each on its own, and whether the model reasons comes from the table alone; without
    // an entry that field keeps the default of `ModelInfo`.
    if (auto found = model_id_base(limits, "openrouter/" + id)) {
      model.context = context.value_or(found->context);
      model.output = output.value_or(found->output);
      model.reasoning = found->reasoning;
    } else {
      model.context = context;
      model.output = output;
    }
    // The id is moved last because the label, the group and the table lookup above all read it.
    model.id = std::move(id);
    models.push_back(std::move(model));
  }
}

void add_bedrock_or_vertex(const PublicModelLimits& limits, std::string_view catalog_provider,
                           std::vector<records::ModelInfo>& models) {
  const std::string prefix = std::string(catalog_provider) + "/";
  // The paths are kept in sorted order, so all those with the prefix stand together: the walk
  // starts at the first and stops at the first that differs. The slash in the prefix keeps out
  // providers whose name merely begins the same way, such as "google-vertex-anthropic" for
  // "google-vertex".
  for (auto it = limits.by_path.lower_bound(prefix); it != limits.by_path.end() && it->first.starts_with(prefix); ++it) {
    std::string id = it->first.substr(prefix.size());
    if (id.find("claude") == std::string::npos) continue;
    records::ModelInfo model{id, id, "", std::string(catalog_provider), {}, {}, it->second.reasoning, false};
    set_if_known(model.context, it->second.context);
    set_if_known(model.output, it->second.output);
    models.push_back(std::move(model));
  }
}

}  // namespace

void push_listed_model(const PublicModelLimits& limits, std::vector<records::ModelInfo>& models,
                       std::string id, std::string label, std::string_view provider,
                       std::optional<std::uint64_t> context, std::optional<std::uint64_t> output) {
  // The provider's own entry is tried first since the same model can have other limits elsewhere;
  // the bare id then helps servers that the table doesn't know by name. Both lookups must come
  // before the id is moved into the model.
  auto found = model_id_base(limits, std::string(provider) + "/" + id);
  if (!found) found = model_id_base(limits, id);
  records::ModelInfo model{std::move(id), std::move(label), "", std::string(provider), {}, {}, true, false};
  // The fallback applies only when no size was reported. A reported 0 is taken as given and leaves
  // the field empty, even if the table has a size.
  set_if_known(model.context, context.value_or(found ? found->context : 0));
  set_if_known(model.output, output.value_or(found ? found->output : 0));
  if (found) model.reasoning = found->reasoning;
  models.push_back(std::move(model));
}

// Only Claude's levels depend on the provider: with "ollama" or "custom" it gets none. Codex and
// Pi offer the same levels everywhere, and an agent without a case here has none.
std::vector<std::string> provider_effort_levels(records::HarnessId agent, std::string_view provider) {
  switch (agent) {
    case records::HarnessId::Claude:
      if (provider == "anthropic" || provider == "openrouter" || provider == "bedrock" || provider == "vertex")
        return {"low", "medium", "high", "xhigh", "max"};
      return {};
    case records::HarnessId::Codex:
      return {"minimal", "low", "medium", "high", "xhigh"};
    case records::HarnessId::Pi:
      return {"off", "minimal", "low", "medium", "high", "xhigh"};
    default:
      return {};
  }
}

Result<records::ModelCatalog> provider_model_catalog(records::HarnessId agent, const records::Account& account,
                                                     const PublicModelLimits& limits, backend::HttpClient& http,
                                                     const ProviderHosts& hosts, std::uint64_t fetched) {
  const std::string& provider = account.provider;
  const std::string credential = account.credential.value_or("");
  const std::string base_url = account.base_url.value_or("");
  records::ModelCatalog catalog;
  catalog.fetched = fetched;
  // A reference into the catalogue being returned, so whatever the branches append is already in
  // its place.
  std::vector<records::ModelInfo>& models = catalog.models;

  if (provider == "anthropic") {
    auto answer = TRY(curl_get_json(http, hosts.anthropic + "/v1/models?limit=100",
                                    {{"x-api-key", credential}, {"anthropic-version", "2023-06-01"}}));
    // An answer without a "data" array is no error: the list stays empty and the manual ids below
    // can still fill it.
    if (const auto* list = list_member(answer, "data"))
      for (const Json& element : *list)
        if (auto id = base::string_or_none(element, "id"))
          push_listed_model(limits, models, *id, base::string_or(element, "display_name", *id), "anthropic",
                            std::nullopt, std::nullopt);
    catalog.source = "Anthropic API";
  } else if (provider == "openai") {
    auto answer = TRY(curl_get_json(http, hosts.openai + "/v1/models", {{"Authorization", "Bearer " + credential}}));
    // OpenAI lists every kind of model under one address and gives no display names, so the ids
    // are filtered and serve as labels too.
    if (const auto* list = list_member(answer, "data"))
      for (const Json& element : *list)
        if (auto id = base::string_or_none(element, "id"); id && openai_model_kept(*id))
          push_listed_model(limits, models, *id, *id, "openai", std::nullopt, std::nullopt);
    catalog.source = "OpenAI API";
  } else if (provider == "openrouter") {
    auto answer = TRY(curl_get_json(http, hosts.openrouter + "/api/v1/models", {}));
    add_openrouter(answer, agent, limits, models);
    catalog.source = "OpenRouter";
  } else if (provider == "google") {
    // The key goes in the header the Gemini API reads it from rather than in the address, so no
    // address that a log or an error shows can ever carry it.
    auto answer = TRY(curl_get_json(http, hosts.google + "/v1beta/models?pageSize=100", {{"x-goog-api-key", credential}}));
    if (const auto* list = list_member(answer, "models")) {
      for (const Json& element : *list) {
        const Json* methods = base::find_member(element, "supportedGenerationMethods");
        // Models that can't generate content, such as those for embeddings, are left out, as is an
        // entry that doesn't list its methods.
        if (methods == nullptr || !methods->is_array() ||
            std::ranges::find(*methods, Json("generateContent")) == methods->end())
          continue;
        auto name = base::string_or_none(element, "name");
        if (!name) continue;
        // A view into `name`, which lives until the end of this round; stripping the prefix moves
        // the view and copies nothing. "models/gemini-2.5-pro" becomes "gemini-2.5-pro", 7 being
        // the length of "models/".
        std::string_view id = *name;
        while (id.starts_with("models/"))
          id.remove_prefix(7);
        if (!id.starts_with("gemini")) continue;
        push_listed_model(limits, models, std::string(id), base::string_or(element, "displayName", id),
                          "google", base::unsigned_member(element, "inputTokenLimit"),
                          base::unsigned_member(element, "outputTokenLimit"));
      }
    }
    catalog.source = "Gemini API";
  } else if (provider == "ollama") {
    auto answer = TRY(curl_get_json(http, base_url + "/api/tags", {}));
    if (const auto* list = list_member(answer, "models")) {
      for (const Json& element : *list) {
        auto name = base::string_or_none(element, "name");
        if (!name) continue;
        const Json* details = base::find_member(element, "details");
        std::string size = details != nullptr ? base::string_or_empty(*details, "parameter_size") : "";
        // Added directly and not through `push_listed_model`, so an Ollama model gets no limits
        // from the public table and counts as not reasoning.
        models.push_back({*name, *name, std::move(size), "ollama", {}, {}, false, false});
      }
    }
    catalog.source = fmt::format("Ollama at {}", base_url);
  } else if (provider == "lmstudio" || provider == "custom") {
    // A custom server's address is given as OpenCode, Codex and pi use it, so an OpenAI-style
    // server's comes with its "/v1": the list is asked of that "/v1", not of a second one below
    // it. LM Studio's address is given without: its files add the "/v1" as the list does.
    std::string_view server = base_url;
    if (provider == "custom" && server.ends_with("/v1")) server.remove_suffix(3);
    const std::string address = std::string(server) + "/v1/models";
    HeaderPairs headers;
    // A local server often needs no key, so the header is sent only when there is one.
    if (!credential.empty()) headers.emplace_back("Authorization", "Bearer " + credential);
    auto answer = curl_get_json(http, address, headers);
    // The result is checked by hand instead of with `TRY`, because a failure here need not end the
    // build: with manual ids the list is left empty for the loop below to fill, and without them
    // the error goes back with a hint added to its message.
    if (!answer) {
      if (account.models.empty())
        return answer.error().with_message(answer.error().message() + " — add model ids manually.");
      catalog.source = "manual list";
    } else {
      if (const auto* list = list_member(*answer, "data"))
        for (const Json& element : *list)
          if (auto id = base::string_or_none(element, "id"))
            push_listed_model(limits, models, *id, *id, provider,
                              base::unsigned_member(element, "context_length"), std::nullopt);
      catalog.source = address;
    }
  } else if (provider == "bedrock" || provider == "vertex") {
    // The table files these providers under other names than the account does. No request is made
    // in this branch, so the credential plays no part in it.
    const std::string_view catalog_provider = provider == "bedrock" ? "amazon-bedrock" : "google-vertex";
    add_bedrock_or_vertex(limits, catalog_provider, models);
    catalog.source = fmt::format("models.dev ({})", catalog_provider);
  } else {
    return Error(fmt::format("unknown provider {}", provider));
  }

  for (const std::string& id : account.models) {
    // An id the provider already listed keeps its fuller entry. Since the loop appends to the list
    // it searches, an id typed twice is added once as well.
    if (std::ranges::any_of(models, [&](const records::ModelInfo& model) { return model.id == id; })) continue;
    records::ModelInfo model{id, id, "manual", provider, {}, {}, false, false};
    // A manual id takes only its sizes from the table; it stays marked as not reasoning even when
    // an entry is found.
    if (auto found = model_id_base(limits, id)) {
      model.context = found->context;
      model.output = found->output;
    }
    models.push_back(std::move(model));
  }
  platform::sort_models(
      models, [](const records::ModelInfo& model) -> const std::string& { return model.group; },
      [](const records::ModelInfo& model) -> const std::string& { return model.label; });
  // Must follow the sort, as the default is whichever model ends up first; an empty list has none.
  if (!models.empty()) models.front().is_default = true;
  catalog.effort_levels = provider_effort_levels(agent, provider);
  return catalog;
}

}  // namespace lumo::harness
