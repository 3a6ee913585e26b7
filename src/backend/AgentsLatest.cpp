/*
 * Folds each way the download can fail into the same empty optional, so a caller can't tell a
 * timeout from a refusal or a body that doesn't parse.
 */
#include "backend/AgentsLatest.h"

#include "backend/HttpClient.h"
#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace lumo::backend {

namespace {

constexpr std::chrono::seconds kAgentsLatestTimeout{15};

}  // namespace

std::optional<records::JsonValue> fetch_agents_latest(HttpClient& http, std::string_view url) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = std::string(url);
  request.timeout = kAgentsLatestTimeout;
  // A refused answer is nothing, whatever its body says: it is not read.
  request.body_only_on_success = true;
  HttpOutcome outcome = http.perform(std::move(request));
  // `outcome` is tested first, since a failed request has no status to read. A 204 passes here,
  // and its empty body then fails at the parse.
  if (!outcome || outcome->status < 200 || outcome->status > 299) return std::nullopt;
  auto parsed = base::parse_json(outcome->body);
  if (!parsed) return std::nullopt;
  return records::JsonValue(std::move(*parsed));
}

}  // namespace lumo::backend
