/*
 * Gives the client a callback of its own around `done`, so an empty `done` is found only when the
 * outcome arrives, and the outcome is then dropped.
 */
#include "backend/AccountDetails.h"

#include "backend/ServerClient.h"

#include <chrono>
#include <utility>

namespace lumo::backend {

namespace {

constexpr std::chrono::seconds kAccountDetailsTimeout{20};

}  // namespace

void fetch_me(ServerClient& client, BackendDone done) {
  client.request(HttpMethod::Get, "/v1/me", std::nullopt, kAccountDetailsTimeout,
                 [done = std::move(done)](BackendOutcome outcome) mutable {
                   if (done) done(std::move(outcome));
                 });
}

}  // namespace lumo::backend
