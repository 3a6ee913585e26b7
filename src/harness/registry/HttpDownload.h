// The registry's downloads through the process's HTTP client: a GET whose answer must be 200.
#pragma once

#include "harness/registry/AntigravityAdapter.h"

#include <cstddef>

namespace lumo::backend {
class HttpClient;
}

namespace lumo::harness {

// A Download over `client`, refusing answers larger than `max_bytes`. For a thread of its own or
// the blocking pool (it waits for the answer).
Download http_download(backend::HttpClient& client, std::size_t max_bytes);

}  // namespace lumo::harness
