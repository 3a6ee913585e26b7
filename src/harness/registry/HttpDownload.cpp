/*
 * Wraps the HTTP client in a download function that returns the body of a 200 answer and turns
 * other outcomes into errors naming the URL.
 */
#include "harness/registry/HttpDownload.h"

#include "backend/HttpClient.h"

#include <fmt/format.h>

namespace lumo::harness {

Download http_download(backend::HttpClient& client, std::size_t max_bytes) {
  // The client is captured by reference, so it must outlive the returned function.
  return [&client, max_bytes](const std::string& url, std::chrono::seconds limit) -> Result<std::string> {
    backend::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    request.max_answer_bytes = max_bytes;
    backend::HttpOutcome outcome = client.perform(std::move(request));
    if (!outcome) return Error(fmt::format("{} couldn't be fetched: {}", url, outcome.error()));
    if (outcome->status != 200) return Error(fmt::format("{} answered HTTP {}", url, outcome->status));
    return std::move(outcome->body);
  };
}

}  // namespace lumo::harness
