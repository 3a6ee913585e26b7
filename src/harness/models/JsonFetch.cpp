/*
 * Performs one GET with the caller's headers and turns the outcome into a JSON tree or an error
 * text. The headers are checked first, then the transport, the status and the body, and the first
 * check that fails decides the error.
 */
#include "harness/models/JsonFetch.h"

#include "backend/HttpClient.h"
#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace {

constexpr auto kListFetchTime = std::chrono::seconds(10);

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string_view url_without_query(std::string_view url) {
  // Without a "?" the count is npos, which substr cuts to the length, so the whole address comes
  // back. The result is a view into the caller's text and must not outlive it.
  return url.substr(0, url.find('?'));
}

Result<nlohmann::ordered_json> curl_get_json(backend::HttpClient& http, std::string_view url,
                                             const HeaderPairs& headers) {
  const std::string address(url_without_query(url));
  backend::HttpRequest request;
  request.url = std::string(url);
  request.timeout = kListFetchTime;
  for (const auto& [name, value] : headers) {
    // A colon in a name would move the border between name and value: "A:b" with the value "c"
    // would go out as "A:b: c", a header "A".
    if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos || has_line_break(value))
      return Error(address + " → a header holds a line break or a bad name, so it isn't sent");
    request.headers.push_back(name + ": " + value);
  }
  auto answer = http.perform(std::move(request));
  if (!answer) return Error(address + " → " + std::string(base::trim(answer.error())));
  if (answer->status != 200) {
    std::string reason = "the server answered HTTP " + std::to_string(answer->status);
    return Error(address + " → " + reason);
  }
  auto parsed = base::parse_json(answer->body);
  if (!parsed) return parsed.error().with_context(address + " → the answer isn't JSON");
  return std::move(*parsed);
}

}  // namespace lumo::harness
