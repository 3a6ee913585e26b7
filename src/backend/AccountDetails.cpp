#include "backend/AccountDetails.h"

#include <chrono>
#include <utility>

namespace lumo::backend {

namespace {

constexpr std::chrono::seconds kAccountDetailsTimeout{20};

}  // namespace

void fetch_me(Backend& app, BackendDone done) {
  backend_request(app, HttpMethod::Get, "/v1/me", std::nullopt, kAccountDetailsTimeout,
                  [done = std::move(done)](BackendOutcome outcome) mutable {
                    if (done) done(std::move(outcome));
                  });
}

}  // namespace lumo::backend
