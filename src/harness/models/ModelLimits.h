// The limits of models as the public model catalogue lists them: context window and output size
// in tokens, and whether the model reasons before answering. The catalogue is fetched at most
// once a day into "cache/public-models.json".
#pragma once

#include "base/Forward.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class HttpClient;
}
namespace lumo::platform {
class DataFolder;
}

namespace lumo::harness {

struct ModelLimits {
  std::uint64_t context = 0;  // 0 when the catalogue gives none
  std::uint64_t output = 0;   // 0 when the catalogue gives none
  bool reasoning = false;

  bool operator==(const ModelLimits&) const = default;
};

struct PublicModelLimits {
  // Keyed by the catalogue's provider key and model key joined by "/".
  std::map<std::string, ModelLimits, std::less<>> by_path;
  // Keyed by the model key alone; of a key several providers list, the first provider's entry.
  std::map<std::string, ModelLimits, std::less<>> by_id;
};

// The public catalogue's document: an object of providers, each with an object "models" of
// models, each with "/limit/context", "/limit/output" and "reasoning".
inline constexpr std::string_view kPublicModelCatalogUrl = "https://models.dev/api.json";
inline constexpr std::string_view kPublicModelsFile = "public-models.json";
// The stored copy is fetched again once it is a day old.
inline constexpr std::chrono::seconds kPublicModelsMaxAge{86'400};

// The limits of a catalogue document; empty tables for text that is no such document.
PublicModelLimits parse_public_model_limits(std::string_view text);

// After a fetch that failed, the next one waits: 30 seconds, then twice as long after each
// further failure, at most an hour. A fetch that works, or a change of the network, ends the wait.
inline constexpr std::chrono::seconds kCatalogFirstBackoff{30};
inline constexpr std::chrono::seconds kCatalogLongestBackoff{3'600};

// Where the public catalogue comes from; the app owns one.
class PublicModelCatalog {
 public:
  PublicModelCatalog(const platform::DataFolder& data, backend::HttpClient& http,
                     std::string url = std::string(kPublicModelCatalogUrl))
      : m_data(data), m_http(http), m_url(std::move(url)) {}

  // The limits from the stored copy, fetched first (for at most 8 seconds) when the copy is
  // missing or a day old and no back-off wait runs. A fetch that fails or brings 1,000 bytes or
  // fewer keeps the old copy; empty tables when nothing can be read.
  PublicModelLimits public_model_limits() const;
  // The network came or changed: the next catalogue build may fetch at once.
  void network_changed();

 private:
  // Whether a fetch may go out now (no back-off wait runs).
  bool fetch_allowed() const;
  void note_fetch(bool worked) const;

  const platform::DataFolder& m_data;
  backend::HttpClient& m_http;
  std::string m_url;

  mutable std::mutex m_backoff_mutex;
  mutable unsigned m_failures = 0;
  mutable std::optional<std::chrono::steady_clock::time_point> m_next_fetch;
};

}  // namespace lumo::harness
