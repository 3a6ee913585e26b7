// The model catalogue of an agent account that connects to a model provider or a local model
// server (kind "api"): the provider's model list, asked for once, plus the ids the user added by
// hand, sorted, with a default and the agent's effort levels for that provider.
#pragma once

#include "base/Result.h"
#include "harness/models/ModelLimits.h"
#include "records/Account.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class HttpClient;
}

namespace lumo::harness {

// The public hosts of the providers' APIs; tests point them at a server on 127.0.0.1.
struct ProviderHosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string openrouter = "https://openrouter.ai";
  std::string google = "https://generativelanguage.googleapis.com";
};

// Appends a model of a provider's list: its limits are those the public catalogue gives for
// "<provider>/<id>", else for the id alone; a reported size comes before the catalogue's, each
// set only when not 0; it reasons when the catalogue says so or lists it nowhere.
void push_listed_model(const PublicModelLimits& limits, std::vector<records::ModelInfo>& models,
                       std::string id, std::string label, std::string_view provider,
                       std::optional<std::uint64_t> context, std::optional<std::uint64_t> output);

// The effort levels an agent offers with a provider.
std::vector<std::string> provider_effort_levels(records::HarnessId agent, std::string_view provider);

// Builds the catalogue from `account.provider`, `account.credential` (the key, taken from the
// vault by the caller), `account.base_url` and `account.models`. `fetched` is the time of building.
Result<records::ModelCatalog> provider_model_catalog(records::HarnessId agent, const records::Account& account,
                                                     const PublicModelLimits& limits, backend::HttpClient& http,
                                                     const ProviderHosts& hosts, std::uint64_t fetched);

}  // namespace lumo::harness
