// The two tokens of a signed-in device: the long-lived refresh token in the credential vault
// ("lumo_refresh_token"; its presence is what being signed in means) and the short-lived access
// token in memory, refreshed one refresh at a time; and signing the device out.
#pragma once

#include "backend/BackendError.h"
#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lumo::backend {

class Backend;

inline constexpr std::string_view kRefreshTokenName = "lumo_refresh_token";
inline constexpr std::string_view kAccountSettingKey = "lumo_account";
inline constexpr std::string_view kAccountChangedEvent = "lumo://account-changed";

enum class Refresh { IfNeeded, Forced };

using TokenOutcome = std::expected<std::string, BackendError>;
using TokenDone = std::move_only_function<void(TokenOutcome)>;

// Gives the access token to `done`: the cached one while it lasts (at once, on this thread),
// else a fresh one from "/v1/auth/refresh". Callers that come while a refresh is under way wait
// for it and take its token. A forced refresh skips the cache but still waits its turn. Failures:
// no stored refresh token ("Sign in to Lumo."), the server unreachable (offline), a refusal (401:
// the device is signed out), an old application (426: update required), any other status
// (server). `done` runs on this thread or a runtime worker.
void get_access_token(Backend& app, Refresh refresh, TokenDone done);

// Keeps a token answer (of a refresh or of the sign-in): the refresh token in the vault (a vault
// that can't be written keeps it for this run, which is told once until a write works again), the
// access token in the cache, and the account setting "lumo_account". Fails with "no refresh token
// in the answer", changing nothing, when the answer has none. Blocks on the vault and the
// settings file.
Result<void> store_signin_tokens(Backend& app, const nlohmann::ordered_json& answer);

// How long an answer's access token is used: its `expires_in` less a minute (not below 0), or
// 59 minutes when `expires_in` is not a non-negative integer.
std::chrono::seconds access_token_lifetime(const nlohmann::ordered_json& answer);

// Ends the sign-in on this device: the stored refresh token, the cached access token and the
// account setting go, and the windows get "lumo://account-changed". Tells the server nothing.
// When the vault's store can't remove the token, the sign-out holds for this run only, and the
// error says so ("This computer is signed out for this run only: the sign-in couldn't be removed
// (...), so it comes back when Lumo starts again."). Blocks on the vault and the settings file.
Result<void> sign_out(Backend& app);

// The analytics kind of a failure to store the refresh token, from its text: "cancelled",
// "denied", "no_ui", "locked" or "other".
std::string_view credential_failure_kind(std::string_view error_text);

}  // namespace lumo::backend
