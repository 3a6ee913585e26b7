// The wait of a browser sign-in, on its own thread: the loopback listener with the server's poll
// beside it, the code's exchange, and the answers the browser gets.
#include "backend/Signin.h"

#include "backend/AccessToken.h"
#include "backend/AccountStatus.h"
#include "backend/AnalyticsQueue.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/SigninCallback.h"
#include "backend/detail/SigninAttempt.h"
#include "backend/detail/AnswerBody.h"
#include "backend/detail/SigninRequests.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "platform/DeviceName.h"
#include "platform/LoopbackListener.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kSigninWaitLimit = std::chrono::seconds(600);
constexpr auto kSigninPollEvery = std::chrono::seconds(3);
constexpr auto kSigninPollTimeout = std::chrono::seconds(8);
constexpr auto kSigninExchangeTimeout = std::chrono::seconds(20);
constexpr auto kSigninAcceptPause = std::chrono::milliseconds(150);
constexpr auto kSigninLateService = std::chrono::seconds(15);
constexpr std::string_view kSigninTimedOut = "Sign-in timed out — try again.";

struct WaitOutcome {
  enum class End { Tokens, Code, Refused, Cancelled, TimedOut };
  End end = End::Cancelled;
  Json tokens;
  // The code, or the refusal's sentence.
  std::string text;
  std::optional<platform::LoopbackConnection> connection;
};

// The device as the poll and the exchange describe it, after their own members.
void add_device(Json& body, const Backend& backend) {
  body["device_name"] = platform::device_name();
  body["app_version"] = backend.options().app_version;
  body["platform"] = backend.options().platform;
}

HttpRequest signin_post(const Backend& backend, std::string_view path, const Json& body,
                        std::chrono::milliseconds timeout) {
  return HttpRequest{.method = HttpMethod::Post,
                     .url = backend.options().api_base + std::string(path),
                     .headers = {"Content-Type: application/json"},
                     .body = base::compact_json(body),
                     .timeout = timeout,
                     .max_answer_bytes = backend.options().max_answer_bytes};
}

// The token answer when the sign-in finished elsewhere; none while it has not, and on any failure.
std::optional<Json> poll_signin(Backend& backend, std::string_view verifier) {
  Json body = {{"verifier", verifier}};
  add_device(body, backend);
  HttpRequest request = signin_post(backend, "/v1/auth/poll", body, kSigninPollTimeout);
  // The verifier earns tokens: it goes only where a token may.
  if (!token_may_go_to(request.url)) return std::nullopt;
  HttpOutcome outcome = backend.http().perform(std::move(request));
  if (!outcome) return std::nullopt;
  Json answer = detail::read_answer_body(outcome->body).value;
  if (!base::string_member(answer, "refresh_token")) return std::nullopt;
  return answer;
}

Result<void> exchange_signin_code(Backend& backend, std::string_view code, std::string_view verifier) {
  Json body = {{"code", code}, {"verifier", verifier}};
  add_device(body, backend);
  HttpRequest request = signin_post(backend, "/v1/auth/token", body, kSigninExchangeTimeout);
  if (!token_may_go_to(request.url)) return Error(fmt::format("Can't reach Lumo's server ({}).", kInsecureBaseDetail));
  HttpOutcome outcome = backend.http().perform(std::move(request));
  if (!outcome) return Error(fmt::format("Can't reach Lumo's server ({}).", outcome.error()));
  Json answer = detail::read_answer_body(outcome->body).value;
  if (outcome->status >= 200 && outcome->status <= 299) {
    backend.token_cache().clear();
    return store_signin_tokens(backend, answer);
  }
  if (const std::string* message = base::string_member(answer, "message")) return Error(*message);
  return Error(std::string(kSigninUnfinished));
}

// A return with another sign-in's state (or none) is refused on its own page and ends nothing:
// anyone on this computer can reach the listener, and only this sign-in's page, which knows its
// state, may end it before the time-out.
WaitOutcome signin_callback_listener(Backend& backend, base::Clock& clock, base::Logger& log,
                                     platform::LoopbackListener& listener, const std::atomic<bool>& cancel,
                                     std::string_view state, std::string_view verifier) {
  const base::MonoTime deadline = clock.mono_now() + kSigninWaitLimit;
  base::MonoTime next_poll = clock.mono_now() + kSigninPollEvery;
  detail::SigninRequests requests(clock, listener);
  while (true) {
    if (cancel.load()) return {.end = WaitOutcome::End::Cancelled};
    base::MonoTime now = clock.mono_now();
    if (now >= deadline) return {.end = WaitOutcome::End::TimedOut};
    if (now >= next_poll) {
      next_poll = now + kSigninPollEvery;
      if (std::optional<Json> tokens = poll_signin(backend, verifier))
        return {.end = WaitOutcome::End::Tokens, .tokens = std::move(*tokens)};
    }
    std::optional<detail::SigninRequest> request = requests.next();
    if (!request) {
      clock.sleep_for(kSigninAcceptPause);
      continue;
    }
    SigninCallback callback = parse_signin_callback(request->line, state);
    switch (callback.kind) {
      case SigninCallback::Kind::NotCallback:
        (void)request->connection.write_all(kSigninNotFound);  // best effort: the request was not ours
        continue;
      case SigninCallback::Kind::ForeignState:
        signin_result_page(request->connection, false, callback.text);
        log.line("[lumo] sign-in: a return that isn't this sign-in's was refused; still waiting for the browser");
        continue;
      case SigninCallback::Kind::Code:
      case SigninCallback::Kind::Refused:
        break;
    }
    return {.end = callback.kind == SigninCallback::Kind::Code ? WaitOutcome::End::Code : WaitOutcome::End::Refused,
            .text = std::move(callback.text),
            .connection = std::move(request->connection)};
  }
}

// After a sign-in that finished by polling: the browser's own return still gets its page.
void serve_signin_callback(base::Clock& clock, platform::LoopbackListener& listener, const std::atomic<bool>& cancel,
                           std::string_view state) {
  const base::MonoTime until = clock.mono_now() + kSigninLateService;
  detail::SigninRequests requests(clock, listener);
  while (!cancel.load() && clock.mono_now() < until) {
    std::optional<detail::SigninRequest> request = requests.next();
    if (!request) {
      clock.sleep_for(kSigninAcceptPause);
      continue;
    }
    SigninCallback callback = parse_signin_callback(request->line, state);
    if (callback.kind == SigninCallback::Kind::Code)
      signin_result_page(request->connection, true, "");
    else
      (void)request->connection.write_all(kSigninNotFound);  // best effort: the request was not ours
  }
}

std::string status_email(const Json& status) {
  const std::string* email = base::string_member(status, "email");
  return email ? *email : std::string();
}

}  // namespace

void Signin::browser_signin_wait(Attempt& attempt) {
  Backend& backend = *m_backend;
  WaitOutcome outcome =
      signin_callback_listener(backend, m_clock, m_log, attempt.listener, *attempt.cancel, attempt.state,
                               attempt.verifier);
  // The sign-in is over before its outcome is told, whatever the end: from then on its page is not
  // opened again (the browser's late return is still answered below).
  clear_url_if(attempt.address);
  const Json no_props = Json::object();
  switch (outcome.end) {
    case WaitOutcome::End::Tokens: {
      if (store_signin_tokens(backend, outcome.tokens)) {
        Json status = signed_in_account_status(backend);
        backend.app().emit(kAccountChangedEvent, base::compact_json(status));
        tell_end(attempt, "done", status_email(status), "poll");
      } else {
        tell_end(attempt, "error", kSigninUnfinished, "poll");
      }
      serve_signin_callback(m_clock, attempt.listener, *attempt.cancel, attempt.state);
      break;
    }
    case WaitOutcome::End::Code: {
      Result<void> exchanged = exchange_signin_code(backend, outcome.text, attempt.verifier);
      if (exchanged) {
        signin_result_page(*outcome.connection, true, "");
        Json status = signed_in_account_status(backend);
        backend.app().emit(kAccountChangedEvent, base::compact_json(status));
        tell_end(attempt, "done", status_email(status), "browser");
      } else {
        signin_result_page(*outcome.connection, false, exchanged.error().message());
        m_analytics.track_error("account", "signin_exchange", true, no_props);
        tell_end(attempt, "error", exchanged.error().message(), std::nullopt);
      }
      break;
    }
    case WaitOutcome::End::Refused:
      signin_result_page(*outcome.connection, false, outcome.text);
      m_analytics.track_error("account", "signin_refused", true, no_props);
      tell_end(attempt, "error", outcome.text, std::nullopt);
      break;
    case WaitOutcome::End::Cancelled:
      tell_end(attempt, "cancelled", "", std::nullopt);
      break;
    case WaitOutcome::End::TimedOut:
      m_analytics.track_error("account", "signin_timeout", true, no_props);
      m_analytics.track_stall("account", "signin_browser",
                              std::chrono::duration_cast<std::chrono::milliseconds>(kSigninWaitLimit).count(),
                              {{"recovered", false}});
      tell_end(attempt, "error", kSigninTimedOut, std::nullopt);
      break;
  }
  if (outcome.connection) outcome.connection->close();
  attempt.listener.close();
}

}  // namespace lumo::backend
