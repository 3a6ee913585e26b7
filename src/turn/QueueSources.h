// The waiting requests of a chat's queue told apart by their source: the spoken ones carry the
// voice's origin, the typed ones none.
#pragma once

#include "platform/RequestQueue.h"

#include <string>
#include <vector>

namespace lumo::turn {

// The texts, and the sources, of the waiting requests that carry a source (spoken ones).
std::vector<std::string> sourced_queue_texts(const std::vector<platform::QueuedRequest>& requests);
std::vector<platform::VoiceOrigin> queue_sources(const std::vector<platform::QueuedRequest>& requests);
std::vector<const platform::QueuedRequest*> unsourced_queue_requests(
    const std::vector<platform::QueuedRequest>& requests);
// Each text trimmed; texts that end up empty are left out.
std::vector<std::string> trimmed_request_texts(const std::vector<const platform::QueuedRequest*>& requests);

}  // namespace lumo::turn
