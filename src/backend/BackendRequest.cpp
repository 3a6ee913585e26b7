/*
 * Runs an exchange with the server as a chain of callbacks: send_exchange checks path and address,
 * send_attempt gets a token and sends, and on_answer sorts the result and may go back to
 * send_attempt once. The Exchange moves along the chain in a unique_ptr, so one step at a time
 * owns it and its `done`. Both public calls enter through send_exchange; backend_request hands
 * failures to its caller, while backend_call logs them and answers with nothing. The callbacks
 * hold the Backend by reference.
 */
#include "backend/BackendRequest.h"

#include "backend/AccessToken.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/detail/AnswerBody.h"
#include "base/Assert.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/LogFailure.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/Vault.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace lumo::backend {

namespace {

// The limit counts for each send: a 401 after 15 seconds still leaves the second attempt its own
// 20.
constexpr auto kCallTimeout = std::chrono::seconds(20);

// An answer with a 2xx status, and whether its body was JSON at all.
struct Answered {
  records::JsonValue body;
  // backend_request drops this flag; backend_call turns a false one into a failure.
  bool is_json = false;
};
using AnsweredOutcome = std::expected<Answered, BackendError>;
using AnsweredDone = std::move_only_function<void(AnsweredOutcome)>;

// What both attempts need. Path and body are copied into each HttpRequest, not moved, so the
// second attempt sends the same bytes.
struct Exchange {
  Backend& app;
  HttpMethod method;
  std::string path;
  std::optional<std::string> body;
  std::chrono::seconds timeout;
  AnsweredDone done;
};

// Writes the line to the error log under "server" (off the workers: it is a file under a lock),
// then hands the failure over, so a caller that sees the failure finds its line written.
void fail_logged(Backend& app, std::string line, BackendError error, AnsweredDone done) {
  detail::blocking_then(
      app.runtime(),
      [&app, line = std::move(line)] { platform::write_error_log(app.data().home(), app.clock(), "server", line); },
      [error = std::move(error), done = std::move(done)]() mutable { done(std::unexpected(std::move(error))); });
}

void fail_unreached(std::unique_ptr<Exchange> exchange, std::string_view detail) {
  Backend& app = exchange->app;
  // `detail` may view a string that the caller owns, so both texts are built from it before the
  // write is handed over.
  fail_logged(app, fmt::format("{}: can't reach Lumo's server ({})", exchange->path, detail), offline_error(detail),
              std::move(exchange->done));
}

void on_answer(std::unique_ptr<Exchange> exchange, int attempt, HttpOutcome outcome);

// Attempt 0 uses the cached token; attempt 1, after a 401, forces a refresh.
void send_attempt(std::unique_ptr<Exchange> exchange, int attempt) {
  // Taken before the capture below empties `exchange`; the order in which the call's arguments are
  // evaluated is not fixed.
  Backend& app = exchange->app;
  get_access_token(app, attempt == 0 ? Refresh::IfNeeded : Refresh::Forced,
                   [exchange = std::move(exchange), attempt](TokenOutcome token) mutable {
                     if (!token) {
                       // Without a token nothing is sent, and the token's error goes on unchanged,
                       // with no line written from here.
                       exchange->done(std::unexpected(std::move(token.error())));
                       return;
                     }
                     Backend& app = exchange->app;
                     HttpRequest request{.method = exchange->method,
                                         .url = app.options().api_base + exchange->path,
                                         .headers = {"Authorization: Bearer " + *token},
                                         .body = exchange->body,
                                         .timeout = exchange->timeout,
                                         .max_answer_bytes = app.options().max_answer_bytes};
                     if (request.body) request.headers.emplace_back("Content-Type: application/json");
                     app.http().send(std::move(request),
                                     [exchange = std::move(exchange), attempt](HttpOutcome outcome) mutable {
                                       on_answer(std::move(exchange), attempt, std::move(outcome));
                                     });
                   });
}

void on_answer(std::unique_ptr<Exchange> exchange, int attempt, HttpOutcome outcome) {
  Backend& app = exchange->app;
  if (!outcome) {
    fail_unreached(std::move(exchange), outcome.error());
    return;
  }
  detail::AnswerBody body = detail::read_answer_body(outcome->body);
  int status = outcome->status;
  if (status == 401 && attempt == 0) {
    // Until its expiry the cache would go on giving the refused token to other calls. Attempt 1
    // fails the condition above, so an exchange is sent twice at most.
    app.token_cache().clear();
    send_attempt(std::move(exchange), 1);
    return;
  }
  // Only the second attempt gets here. The caller hears of it after the sign-out has been tried,
  // and gets SignedOut even if that failed.
  if (status == 401) {
    BackendError error{BackendErrorKind::SignedOut, server_message_or(body.value, kSignedOutMessage)};
    detail::blocking_then(
        app.runtime(),
        // The server refused the sign-in: a token the keyring kept is refused again next time.
        [&app] { base::log_failure(app.log(), "signing out", sign_out(app)); },
        [error = std::move(error), done = std::move(exchange->done)]() mutable {
          done(std::unexpected(std::move(error)));
        });
    return;
  }
  if (status >= 200 && status <= 299) {
    exchange->done(Answered{records::JsonValue(std::move(body.value)), body.is_json});
    return;
  }
  // Redirects end here too, since the HTTP client doesn't follow them. A 503 for "/v1/title"
  // without a "message" is logged as "/v1/title: 503 " and the fixed server sentence. The line is
  // formatted before the message is moved into the error.
  std::string message = server_message_or(body.value, kServerMessage);
  std::string line = fmt::format("{}: {} {}", exchange->path, status, message);
  fail_logged(app, std::move(line), BackendError{BackendErrorKind::Server, std::move(message)},
              std::move(exchange->done));
}

void send_exchange(Backend& app, HttpMethod method, std::string path, std::optional<records::JsonValue> body,
                   std::chrono::seconds timeout, AnsweredDone done) {
  // The path is appended to the base as it stands, so its leading slash is what separates the two.
  LUMO_ASSERT(path.starts_with("/v1/"), "every path of Lumo's server begins with /v1/");
  auto exchange = std::unique_ptr<Exchange>(new Exchange{
      app, method, std::move(path), body ? std::optional<std::string>(body->dump()) : std::nullopt, timeout,
      std::move(done)});
  // Checked before the token is even looked at: a refresh would send the refresh token there too.
  if (!token_may_go_to(app.options().api_base + exchange->path)) {
    fail_unreached(std::move(exchange), kInsecureBaseDetail);
    return;
  }
  send_attempt(std::move(exchange), 0);
}

// Letters a to z only: "sendcheck" passes, "send-check", "Title" and an empty name don't. The name
// therefore fits into the path without escaping.
bool is_call_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

void backend_request(Backend& app, HttpMethod method, std::string path, std::optional<records::JsonValue> body,
                     std::chrono::seconds timeout, BackendDone done) {
  send_exchange(app, method, std::move(path), std::move(body), timeout,
                [done = std::move(done)](AnsweredOutcome outcome) mutable {
                  if (!outcome) {
                    done(std::unexpected(std::move(outcome.error())));
                    return;
                  }
                  done(std::move(outcome->body));
                });
}

void backend_call(Backend& app, std::string name, records::JsonValue body, CallDone done) {
  LUMO_ASSERT(is_call_name(name), "a call's name is a word of the program's own");
  // Carries the vault's answer from the blocking step to the one after it. It needs no lock,
  // because the second step starts when the first has ended.
  auto signed_in = std::make_shared<bool>(false);
  detail::blocking_then(
      app.runtime(), [&app, signed_in] { *signed_in = app.vault().vault_get(kRefreshTokenName).has_value(); },
      [&app, signed_in, name = std::move(name), body = std::move(body), done = std::move(done)]() mutable {
        // Nobody signed in: the caller's fallback, without a word anywhere.
        if (!*signed_in) {
          done(std::nullopt);
          return;
        }
        // The time recorded covers the token, the sending and a possible second attempt, but not
        // the vault read before it.
        base::MonoTime start = app.clock().mono_now();
        std::string path = "/v1/" + name;
        send_exchange(
            app, HttpMethod::Post, std::move(path), std::move(body), kCallTimeout,
            [&app, name = std::move(name), start, done = std::move(done)](AnsweredOutcome outcome) mutable {
              // Done before the outcome is split, so that an answer that isn't JSON takes the same
              // path as other failures: logged, recorded with "ok" false, and answered with
              // nothing.
              if (outcome && !outcome->is_json)
                outcome = std::unexpected(BackendError{BackendErrorKind::Server, std::string(kNotJsonMessage)});
              if (outcome) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock().mono_now() - start);
                app.analytics().track_event(name, {{"ok", true}, {"ms", ms.count()}});
                done(std::move(outcome->body));
                return;
              }
              // The full message stays in the log; analytics get only the kind's short name.
              app.log().line(fmt::format("[lumo] {} failed — using the fallback: {}", name, outcome.error().message));
              app.analytics().track_event(name, {{"ok", false}, {"why", kind_name(outcome.error().kind)}});
              done(std::nullopt);
            });
      });
}

// Walks from the newest line back and stops at the first that doesn't fit, so the result has no
// gaps. With lengths 2, 9, 3 and a budget of 6, the 3 is taken, the 9 would make 12 and ends the
// walk, and the 2 is left out although it would fit. A newest line over the budget gives an empty
// result.
std::vector<std::string> recent_within_chars(const std::vector<std::string>& lines, std::size_t budget) {
  std::size_t total = 0;
  std::size_t first = lines.size();
  while (first > 0) {
    std::size_t length = base::scalar_count(lines[first - 1]);
    if (total + length > budget) break;
    total += length;
    --first;
  }
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

}  // namespace lumo::backend
