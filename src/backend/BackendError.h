// The failure of every call to Lumo's server: one of four kinds, and the sentence the user sees.
#pragma once

#include "base/KindedError.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace lumo::backend {

// Server first: an error made without a kind is the server's.
enum class BackendErrorKind { Server, SignedOut, Offline, UpdateRequired };

// The message is shown to the user unchanged: one of the fixed sentences below, or the server's
// own message.
using BackendError = base::KindedError<BackendErrorKind>;

// The kind's short name, as analytics carry it: "signed_out", "offline", "server",
// "update_required".
std::string_view kind_name(BackendErrorKind kind);

inline constexpr std::string_view kSignInMessage = "Sign in to Lumo.";
inline constexpr std::string_view kSignedOutMessage = "You're signed out — sign in again.";
inline constexpr std::string_view kServerMessage = "Lumo's server had a problem — try again.";
inline constexpr std::string_view kUpdateRequiredMessage = "Update Lumo to keep using voice.";

// "Can't reach Lumo's server (<detail>).", the offline error; `detail` is the HTTP layer's own
// description of what went wrong.
BackendError offline_error(std::string_view detail);

// The member "message" of an answer body when the body is an object and that member a string
// (an empty one too); otherwise `fallback`.
std::string server_message_or(const nlohmann::ordered_json& body, std::string_view fallback);

}  // namespace lumo::backend
