#include "backend/AccessToken.h"

#include "backend/AccountStatus.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/detail/AnswerBody.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/LogFailure.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "platform/Vault.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace lumo::backend {

namespace {

constexpr auto kRefreshTimeout = std::chrono::seconds(20);
constexpr auto kDefaultLifetime = std::chrono::seconds(3540);
constexpr auto kLifetimeMargin = std::chrono::seconds(60);

// One refresh, run to its end on the blocking pool while the caller holds the refresh lock.
TokenOutcome refresh_access_token(Backend& app) {
  std::optional<std::string> stored = app.vault().vault_get(kRefreshTokenName);
  if (!stored) return std::unexpected(BackendError{BackendErrorKind::SignedOut, std::string(kSignInMessage)});
  std::string url = app.options().api_base + "/v1/auth/refresh";
  // The refresh token is in the body: the same rule as for the access token.
  if (!token_may_go_to(url)) return std::unexpected(offline_error(kInsecureBaseDetail));
  nlohmann::ordered_json body = {{"refresh_token", *stored},
                                 {"app_version", app.options().app_version},
                                 {"platform", app.options().platform}};
  HttpOutcome outcome = app.http().perform(HttpRequest{.method = HttpMethod::Post,
                                                       .url = std::move(url),
                                                       .headers = {"Content-Type: application/json"},
                                                       .body = base::compact_json(body),
                                                       .timeout = kRefreshTimeout,
                                                       .max_answer_bytes = app.options().max_answer_bytes});
  if (!outcome) {
    app.analytics().track_error("account", "refresh_offline", false, nlohmann::ordered_json::object());
    return std::unexpected(offline_error(outcome.error()));
  }
  nlohmann::ordered_json answer = detail::read_answer_body(outcome->body).value;
  int status = outcome->status;
  if (status < 200 || status > 299) {
    std::string_view code = status == 401 ? "refresh_401" : status == 426 ? "refresh_426" : "refresh_server";
    app.analytics().track_error("account", code, status == 401, {{"status", status}});
    if (status == 426) {
      app.app().mark_update_required();
      return std::unexpected(
          BackendError{BackendErrorKind::UpdateRequired, server_message_or(answer, kUpdateRequiredMessage)});
    }
    if (status == 401) {
      // The server ended the sign-in: a token the keyring kept is refused again at the next refresh.
      base::log_failure(app.log(), "signing out", sign_out(app));
      return std::unexpected(BackendError{BackendErrorKind::SignedOut, server_message_or(answer, kSignedOutMessage)});
    }
    return std::unexpected(BackendError{BackendErrorKind::Server, server_message_or(answer, kServerMessage)});
  }
  if (auto kept = store_signin_tokens(app, answer); !kept)
    return std::unexpected(BackendError{BackendErrorKind::Server, kept.error().message()});
  const std::string* access = base::string_member(answer, "access_token");
  return access ? *access : std::string();
}

nlohmann::ordered_json member_or_null(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nlohmann::ordered_json() : *it;
}

// The account setting an answer gives: a detail the answer leaves out (a refresh answered
// without its `user`, or a `user` without that member) keeps what `stored` holds of it, so a
// refresh never blanks the signed-in account's e-mail; a detail given as null is cleared.
nlohmann::ordered_json account_details(const nlohmann::ordered_json& user,
                                       const nlohmann::ordered_json& answer,
                                       const nlohmann::ordered_json& stored) {
  auto detail = [&](const nlohmann::ordered_json& from, const char* name, const char* key) {
    if (from.is_object() && from.contains(name)) return from[name];
    return member_or_null(stored, key);
  };
  return {{"email", detail(user, "email", "email")},
          {"provider", detail(user, "provider", "provider")},
          {"session_id", detail(answer, "session_id", "session_id")},
          {"user_id", detail(user, "id", "user_id")}};
}

}  // namespace

void get_access_token(Backend& app, Refresh refresh, TokenDone done) {
  if (refresh == Refresh::IfNeeded) {
    if (auto token = app.token_cache().valid_at(app.clock().mono_now())) {
      done(std::move(*token));
      return;
    }
  }
  app.refresh_lock().acquire([&app, refresh, done = std::move(done)](RefreshLock::Hold hold) mutable {
    // Another task may have refreshed while this one waited for the lock.
    if (refresh == Refresh::IfNeeded) {
      if (auto token = app.token_cache().valid_at(app.clock().mono_now())) {
        hold.release();
        done(std::move(*token));
        return;
      }
    }
    base::run_blocking<TokenOutcome>(
        app.runtime(), [&app] { return refresh_access_token(app); },
        [hold = std::move(hold), done = std::move(done)](base::BlockingResult<TokenOutcome> result) mutable {
          hold.release();
          if (!result.value) {
            done(std::unexpected(offline_error(result.end.how == base::BlockingEnd::How::Cancelled
                                                   ? "the application is closing"
                                                   : "the token refresh stopped unexpectedly")));
            return;
          }
          done(std::move(*result.value));
        });
  });
}

std::chrono::seconds access_token_lifetime(const nlohmann::ordered_json& answer) {
  std::optional<std::uint64_t> expires_in = base::unsigned_member(answer, "expires_in");
  if (!expires_in) return kDefaultLifetime;
  auto given = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*expires_in, std::uint64_t{1} << 31)));
  return given < kLifetimeMargin ? std::chrono::seconds(0) : given - kLifetimeMargin;
}

Result<void> store_signin_tokens(Backend& app, const nlohmann::ordered_json& answer) {
  const std::string* refresh_token = base::string_member(answer, "refresh_token");
  if (!refresh_token) return Error("no refresh token in the answer");
  if (auto saved = app.vault().vault_set(kRefreshTokenName, *refresh_token)) {
    app.credential_failed().store(false);
  } else {
    // The vault keeps the token in memory: the device stays signed in until the application ends.
    app.log().line(fmt::format("[lumo] the sign-in is kept for this run only — {}", saved.error().message()));
    if (!app.credential_failed().exchange(true))
      app.analytics().track_error("account", "keychain_write", false,
                            {{"kind", credential_failure_kind(saved.error().message())}});
  }
  if (const std::string* access = base::string_member(answer, "access_token"))
    app.token_cache().replace(*access, app.clock().mono_now() + access_token_lifetime(answer));
  const nlohmann::ordered_json user = member_or_null(answer, "user");
  std::optional<std::filesystem::path> config = app.data().config_file_path();
  if (!config) {
    app.log().line("[lumo] saving the account's details failed: no home folder");
    return {};
  }
  base::log_failure(app.log(), "saving the account's details",
                    platform::update_json_file(
                        *config, platform::JsonShape::Object,
                        [&](nlohmann::ordered_json& settings) -> Result<void> {
                          settings[std::string(kAccountSettingKey)] = account_details(
                              user, answer, member_or_null(settings, kAccountSettingKey.data()));
                          return {};
                        },
                        app.clock(), app.log()));
  return {};
}

Result<void> sign_out(Backend& app) {
  // Signed out either way: the cleared token is not used again this run.
  Result<void> forgotten = app.vault().vault_set(kRefreshTokenName, "");
  app.token_cache().clear();
  base::log_failure(app.log(), "clearing the account's details",
                    app.data().write_config_value(kAccountSettingKey, nullptr));
  app.app().emit(kAccountChangedEvent, base::compact_json(signed_in_account_status(app)));
  if (!forgotten) {
    app.log().line(
        fmt::format("[lumo] the sign-out holds for this run only — {}", forgotten.error().message()));
    return Error(
        fmt::format("This computer is signed out for this run only: the sign-in couldn't be removed "
                    "({}), so it comes back when Lumo starts again.",
                    forgotten.error().message()));
  }
  return {};
}

std::string_view credential_failure_kind(std::string_view error_text) {
  struct Rule {
    std::array<std::string_view, 4> pieces;
    std::string_view kind;
  };
  static constexpr std::array<Rule, 4> kRules = {{
      {{"-128", "cancel"}, "cancelled"},
      {{"-25293", "denied", "not authorized", "authorization"}, "denied"},
      {{"-25308", "interaction"}, "no_ui"},
      {{"locked", "-25295"}, "locked"},
  }};
  std::string lower = base::to_lower(error_text);
  for (const Rule& rule : kRules)
    for (std::string_view piece : rule.pieces)
      if (!piece.empty() && lower.find(piece) != std::string::npos) return rule.kind;
  return "other";
}

}  // namespace lumo::backend
