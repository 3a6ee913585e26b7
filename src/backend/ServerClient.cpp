#include "backend/ServerClient.h"

#include "backend/BackendError.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <utility>

namespace lumo::backend {

void NoServer::request(HttpMethod, std::string, std::optional<records::JsonValue>, std::chrono::seconds,
                       BackendDone done) {
  done(std::unexpected(BackendError{BackendErrorKind::SignedOut, std::string(kSignInMessage)}));
}

void NoServer::call(std::string, records::JsonValue, CallDone done) {
  done(std::nullopt);
}

void NoServer::access_token(Refresh, TokenDone done) {
  done(std::unexpected(BackendError{BackendErrorKind::Server, std::string(kServerMessage)}));
}

nlohmann::ordered_json NoServer::account_status() {
  return {{"signed_in", false},    {"email", nullptr}, {"provider", nullptr},
          {"session_id", nullptr}, {"save", true},     {"backend", "prod"}};
}

nlohmann::ordered_json NoServer::report_account_status() {
  // With no members here, report_context_value writes null for "backend" and "signed_in".
  return nlohmann::ordered_json::object();
}

Result<std::int64_t> NoServer::send_report(const nlohmann::ordered_json&, bool) {
  return Error(offline_error("its client isn't running").message);
}

std::optional<records::JsonValue> backend_call_waited(ServerClient& client, std::string name,
                                                      records::JsonValue body) {
  // The callback holds the promise through its own pointer. NoServer answers before the wait
  // begins; the future keeps that value, so `get` returns at once.
  auto answer = std::make_shared<std::promise<std::optional<records::JsonValue>>>();
  std::future<std::optional<records::JsonValue>> waiting = answer->get_future();
  client.call(std::move(name), std::move(body),
              [answer](std::optional<records::JsonValue> value) { answer->set_value(std::move(value)); });
  try {
    return waiting.get();
  } catch (const std::future_error&) {
    // The runtime dropped the call unanswered: the program is closing.
    return std::nullopt;
  }
}

}  // namespace lumo::backend
