// The one way a model catalogue of an agent account is obtained: provider accounts from their
// provider's list, Claude Code from its own account cache, the protocol agents from the
// configuration options they report, each (but Claude Code's) kept six hours in
// "cache/models-<agent>-<account>.json", and every one with the context windows seen since.
#pragma once

#include "base/Result.h"
#include "harness/models/ModelLimits.h"
#include "harness/models/ProviderModels.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "store/ContextFigures.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class HttpClient;
}
namespace lumo::platform {
class DataFolder;
}

namespace lumo::harness {

class AccountLookup;
class ClaudeCliVersion;
class ContextWindowTable;

// Whether one candidate, in order, equals one of the words or the whole text, or opens the text
// followed by one blank. Exact and case-sensitive.
bool any_word_matches(std::span<const std::string_view> candidates, std::span<const std::string> words,
                      std::string_view text);

// What the catalogues ask of the rest of the application.
class ModelCatalogSources {
 public:
  virtual ~ModelCatalogSources() = default;
  // The public catalogue's model limits.
  virtual PublicModelLimits public_limits() = 0;
  // The key of an API account: the vault's, else the account's own `credential`.
  virtual std::optional<std::string> api_key(const records::Account& account) = 0;
  // Whether the agent's program is being updated in the background: the agent is not started.
  virtual bool agent_update_running(records::HarnessId agent) = 0;
  // Starts the agent's protocol adapter in `folder` with `env`, opens a session without a prompt
  // and gives its configuration options (an array), or the error text.
  virtual Result<nlohmann::ordered_json> acp_probe_models(records::HarnessId agent, std::string_view folder,
                                                          const platform::EnvPairs& env) = 0;
};

// No public catalogue, no vault, no background updates and no adapters: an account's key is its
// own `credential`, and a protocol agent can't list its models.
class NoModelCatalogSources final : public ModelCatalogSources {
 public:
  PublicModelLimits public_limits() override { return {}; }
  std::optional<std::string> api_key(const records::Account& account) override;
  bool agent_update_running(records::HarnessId) override { return false; }
  Result<nlohmann::ordered_json> acp_probe_models(records::HarnessId agent, std::string_view folder,
                                                  const platform::EnvPairs& env) override;
};

// What the catalogues are built from. All must outlive the catalogues.
struct ModelCatalogServices {
  const platform::DataFolder& data;
  const AccountLookup& accounts;
  ContextWindowTable& windows;
  ClaudeCliVersion& claude_version;
  backend::HttpClient& http;
  ProviderHosts hosts;
  ModelCatalogSources& sources;
};

class ModelCatalogs final : public store::AgentModels {
 public:
  explicit ModelCatalogs(ModelCatalogServices services) : m_services(std::move(services)) {}

  // The agent's catalogue under the account (none: "default"). Without `refresh` a cached one
  // younger than six hours is served; while the agent updates, any cached one. Blocking. A call
  // that needs a protocol agent's probe while one runs for the same agent and account waits for
  // that probe's answer: one process, however many pickers ask at once.
  Result<records::ModelCatalog> model_catalog_for(records::HarnessId agent, std::optional<std::string_view> account,
                                                  bool refresh);
  // The "default" account's catalogue from its cache file whatever its age, built only when there
  // is none: for quick checks of a model name.
  Result<records::ModelCatalog> cached_model_catalog(records::HarnessId agent);
  std::optional<std::filesystem::path> model_cache_path(records::HarnessId agent, std::string_view account) const;
  void forget_model_cache(records::HarnessId agent, std::string_view account) const;

  // store::AgentModels
  bool note_context_window(records::HarnessId agent, std::string_view account, std::optional<std::string_view> model,
                           std::uint64_t size) override;
  std::optional<records::ModelCatalog> agent_model_catalog(records::HarnessId agent) override;
  std::optional<records::ModelCatalog> model_catalog_for(records::HarnessId agent, std::string_view account,
                                                         bool force) override;

 private:
  std::optional<records::ModelCatalog> read_cache(records::HarnessId agent, std::string_view account) const;
  void write_cache(records::HarnessId agent, std::string_view account, const records::ModelCatalog& catalog) const;
  Result<records::ModelCatalog> probe_catalog(records::HarnessId agent, std::string_view account);
  // probe_catalog, or the answer of the one under way for the agent and account.
  Result<records::ModelCatalog> shared_probe(records::HarnessId agent, std::string_view account);

  ModelCatalogServices m_services;
  std::mutex m_probes_mutex;
  // The probes under way, by "<agent>\0<account>".
  std::map<std::string, std::shared_future<Result<records::ModelCatalog>>, std::less<>> m_probes;
};

}  // namespace lumo::harness
