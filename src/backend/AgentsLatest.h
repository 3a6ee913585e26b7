// The document of the coding agents' latest versions that Lumo's server publishes for the agents'
// background updates: a plain JSON download, without signing in, that reports no failure.
#pragma once

#include "records/JsonValue.h"

#include <optional>
#include <string_view>

namespace lumo::backend {

class HttpClient;

// GET of `url` within 15 seconds, without an Authorization header or a body: the answer's JSON
// value, or nothing for no answer in time, a status outside 200-299 (its body is not read), or a
// body that is not JSON (an empty one too). Nothing is logged or recorded. Blocks: for a thread of its
// own or the blocking pool, never a runtime worker.
std::optional<records::JsonValue> fetch_agents_latest(HttpClient& http, std::string_view url);

}  // namespace lumo::backend
