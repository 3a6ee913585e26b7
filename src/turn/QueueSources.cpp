/*
 * Splits a queue snapshot by whether a request has an origin, keeping queue order, and cleans up
 * the texts of the requests without one.
 */
#include "turn/QueueSources.h"

#include "base/Text.h"

namespace lumo::turn {

std::vector<std::string> sourced_queue_texts(const std::vector<platform::QueuedRequest>& requests) {
  std::vector<std::string> texts;
  for (const platform::QueuedRequest& request : requests)
    if (request.origin) texts.push_back(request.text);
  return texts;
}

// Uses the same test and order as sourced_queue_texts, so entry i of both results comes from the
// same request.
std::vector<platform::VoiceOrigin> queue_sources(const std::vector<platform::QueuedRequest>& requests) {
  std::vector<platform::VoiceOrigin> sources;
  for (const platform::QueuedRequest& request : requests)
    if (request.origin) sources.push_back(*request.origin);
  return sources;
}

// The pointers refer into `requests`, which must outlive them and not be resized meanwhile.
std::vector<const platform::QueuedRequest*> unsourced_queue_requests(
    const std::vector<platform::QueuedRequest>& requests) {
  std::vector<const platform::QueuedRequest*> found;
  for (const platform::QueuedRequest& request : requests)
    if (!request.origin) found.push_back(&request);
  return found;
}

std::vector<std::string> trimmed_request_texts(const std::vector<const platform::QueuedRequest*>& requests) {
  std::vector<std::string> texts;
  for (const platform::QueuedRequest* request : requests) {
    const std::string_view text = base::trim(request->text);
    // Texts "a", " " and "b" give two entries, so indexes may not match `requests`.
    if (!text.empty()) texts.emplace_back(text);
  }
  return texts;
}

}  // namespace lumo::turn
