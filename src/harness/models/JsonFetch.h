// One GET of a JSON document with header lines set in process, as the model lists of providers
// are asked for: a key goes in a header, never on a command line or in a log.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::backend {
class HttpClient;
}

namespace lumo::harness {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The parsed body of a 200 answer within 10 seconds. Otherwise an error "<address> → <reason>"
// naming the address without its query (so a value there never shows), or the parse error of a
// body that is not JSON. A header name or value with a line break is refused before anything is
// sent, so it can never add a header of its own.
Result<nlohmann::ordered_json> curl_get_json(backend::HttpClient& http, std::string_view url,
                                             const HeaderPairs& headers);

// The address up to its first "?".
std::string_view url_without_query(std::string_view url);

}  // namespace lumo::harness
