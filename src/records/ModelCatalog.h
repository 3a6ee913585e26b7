// An agent's list of models and effort levels for one account: what the front end shows, and the
// text of the per-agent, per-account cache file "cache/models-<agent>-<account>.json".
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct ModelInfo {
  std::string id;  // handed to the agent
  std::string label;
  std::string description;
  std::string group;                     // the heading the front end lists it under; may be empty
  std::optional<std::uint64_t> context;  // tokens
  std::optional<std::uint64_t> output;   // tokens
  bool reasoning = false;
  bool is_default = false;

  bool operator==(const ModelInfo&) const = default;
};

struct ModelCatalog {
  std::vector<ModelInfo> models;
  std::vector<std::string> effort_levels;  // in display order
  std::optional<std::string> effort_default;
  std::string source;  // where the list came from, shown with it
  std::optional<std::string> tier;
  std::optional<std::string> model_option_id;   // the agent's option that picks the model
  std::optional<std::string> effort_option_id;  // and the effort level
  std::uint64_t fetched = 0;                    // Unix ms
  std::optional<std::string> update_note;
  std::optional<std::string> agent_version;

  bool operator==(const ModelCatalog&) const = default;
};

// Compact text with all ten keys (absent values as null): the cache file and the command reply.
std::string model_catalog_to_json(const ModelCatalog& catalog);
// The same as a JSON value, for the payload of the model refresh event.
nlohmann::ordered_json model_catalog_serialize(const ModelCatalog& catalog);

// One bad model fails the whole catalogue.
Result<ModelCatalog> parse_model_catalog_json(std::string_view text);

// "models-<agent file word>-<account>.json"; the default account is "default". The account name
// comes from the user, so bytes other than letters, digits and "-._~" are percent-encoded: a name
// can never reach outside the cache folder or clash with another name.
std::string model_cache_file_name(HarnessId agent, std::string_view account);

// A cached catalogue is used while it is younger than six hours (one fetched in the future counts
// as new), and at any age while the agent's background update runs.
inline constexpr std::uint64_t kModelCatalogMaxAgeMs = 21'600'000;
bool cached_catalog_usable(const ModelCatalog& catalog, std::uint64_t now_ms, bool agent_updating);

}  // namespace lumo::records
