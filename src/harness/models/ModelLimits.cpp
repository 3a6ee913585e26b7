#include "harness/models/ModelLimits.h"

#include "backend/HttpClient.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

namespace {

constexpr std::size_t kSmallestCatalogBytes = 1'000;
// The catalogue is a few megabytes; anything far larger is no catalogue.
constexpr std::size_t kLargestCatalogBytes = 64 * 1024 * 1024;
constexpr auto kCatalogFetchTime = std::chrono::seconds(8);

std::uint64_t unsigned_at(const nlohmann::ordered_json& model, const nlohmann::ordered_json::json_pointer& pointer) {
  if (!model.contains(pointer)) return 0;
  const auto& value = model.at(pointer);
  return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

}  // namespace

PublicModelLimits parse_public_model_limits(std::string_view text) {
  PublicModelLimits limits;
  auto document = base::parse_json(text);
  if (!document || !document->is_object()) return limits;
  static const nlohmann::ordered_json::json_pointer kContext("/limit/context");
  static const nlohmann::ordered_json::json_pointer kOutput("/limit/output");
  for (const auto& [provider, entry] : document->items()) {
    if (!entry.is_object()) continue;
    auto models = entry.find("models");
    if (models == entry.end() || !models->is_object()) continue;
    for (const auto& [key, model] : models->items()) {
      ModelLimits found;
      if (model.is_object()) {
        found.context = unsigned_at(model, kContext);
        found.output = unsigned_at(model, kOutput);
        auto reasoning = model.find("reasoning");
        found.reasoning = reasoning != model.end() && reasoning->is_boolean() && reasoning->get<bool>();
      }
      limits.by_path.insert_or_assign(provider + "/" + key, found);
      limits.by_id.try_emplace(key, found);
    }
  }
  return limits;
}

PublicModelLimits PublicModelCatalog::public_model_limits() const {
  auto cache = m_data.subfolder("cache");
  if (!cache) return {};
  const auto path = *cache / kPublicModelsFile;
  base::Clock& clock = m_data.clock();
  const auto now_sec = static_cast<std::int64_t>(clock.now_unix_ms() / 1000);
  const auto stamp = platform::file_metadata_no_follow(path);
  // A copy a day or more ahead of the clock was written before the clock was set back: kept, it
  // would stand until the clock caught up with it.
  const bool stale = !stamp || now_sec - stamp->mtime_sec >= kPublicModelsMaxAge.count() ||
                     stamp->mtime_sec - now_sec >= kPublicModelsMaxAge.count();
  if (stale && fetch_allowed()) {
    bool worked = false;
    backend::HttpRequest request;
    request.url = m_url;
    request.timeout = kCatalogFetchTime;
    request.max_answer_bytes = kLargestCatalogBytes;
    auto answer = m_http.perform(std::move(request));
    if (!answer) {
      m_data.log().line("[lumo] public model catalogue: " + answer.error());
    } else if (answer->status != 200) {
      m_data.log().line("[lumo] public model catalogue: the server answered " + std::to_string(answer->status));
    } else if (auto parsed = base::parse_json(answer->body); !parsed || !parsed->is_object()) {
      // A page in place of the document (a portal, an outage notice) never replaces a good copy.
      m_data.log().line("[lumo] public model catalogue: the answer isn't a JSON object");
    } else if (answer->body.size() > kSmallestCatalogBytes) {
      // Written whole or not at all, so a reader on another thread never parses half a copy.
      auto written = platform::write_file_atomic(path, std::move(answer->body), platform::WriteAccess::Private,
                                                 platform::Durability::Buffered, clock, m_data.log());
      if (!written) m_data.log().line("[lumo] public model catalogue: " + written.error().message());
      worked = true;
    } else {
      // The server answered: a short body is no reason to ask it again and again.
      worked = true;
    }
    note_fetch(worked);
  }
  auto text = platform::read_file_retry(path, clock);
  if (!text) return {};
  return parse_public_model_limits(*text);
}

bool PublicModelCatalog::fetch_allowed() const {
  std::lock_guard lock(m_backoff_mutex);
  return !m_next_fetch || m_data.clock().mono_now() >= *m_next_fetch;
}

void PublicModelCatalog::note_fetch(bool worked) const {
  std::lock_guard lock(m_backoff_mutex);
  if (worked) {
    m_failures = 0;
    m_next_fetch.reset();
    return;
  }
  // 30 s, 60 s, 120 s, ... up to the longest wait; the count stops growing once it is reached.
  auto wait = kCatalogFirstBackoff;
  for (unsigned i = 0; i < m_failures && wait < kCatalogLongestBackoff; ++i)
    wait *= 2;
  wait = std::min(wait, kCatalogLongestBackoff);
  if (wait < kCatalogLongestBackoff) ++m_failures;
  m_next_fetch = m_data.clock().mono_now() + wait;
}

void PublicModelCatalog::network_changed() {
  std::lock_guard lock(m_backoff_mutex);
  m_failures = 0;
  m_next_fetch.reset();
}

}  // namespace lumo::harness
