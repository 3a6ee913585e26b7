#include "backend/AnalyticsSender.h"

#include "backend/AccessToken.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/HttpClient.h"
#include "platform/Vault.h"

#include <future>
#include <memory>
#include <optional>

namespace lumo::backend {

namespace {

// How long a send waits for the access token; a refresh has its own limits well inside this.
constexpr std::chrono::seconds kTokenWait{30};

}  // namespace

bool analytics_batch_done(int status) {
  return (status >= 200 && status <= 299) || (status >= 400 && status <= 499 && status != 429);
}

bool BackendAnalyticsSender::signed_in() {
  Backend* backend = m_backend.load();
  return backend && backend->vault().vault_get(kRefreshTokenName).has_value();
}

SendOutcome BackendAnalyticsSender::send(std::string body) {
  Backend* client = m_backend.load();
  if (!client) return SendOutcome::Keep;
  Backend& backend = *client;
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = backend.options().api_base + "/v1/events";
  request.headers.push_back("Content-Type: application/json");
  request.body = std::move(body);
  request.timeout = kTimeout;
  // The token goes only where tokens may go; without one the batch goes all the same.
  if (signed_in() && token_may_go_to(request.url)) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    get_access_token(backend, Refresh::IfNeeded, [promise](TokenOutcome outcome) {
      promise->set_value(outcome ? std::optional<std::string>(std::move(*outcome)) : std::nullopt);
    });
    if (future.wait_for(kTokenWait) == std::future_status::ready)
      if (std::optional<std::string> token = future.get()) request.headers.push_back("Authorization: Bearer " + *token);
  }
  HttpOutcome outcome = backend.http().perform(std::move(request));
  return outcome && analytics_batch_done(outcome->status) ? SendOutcome::Done : SendOutcome::Keep;
}

}  // namespace lumo::backend
