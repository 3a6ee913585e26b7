// Where Lumo's server is, and where its tokens may be sent.
#pragma once

#include <string>
#include <string_view>

namespace lumo::backend {

// The base URL of Lumo's server: LUMO_API_BASE when it is set, valid UTF-8 and not empty, taken
// exactly as it is (no trimming, no check, a trailing "/" kept); otherwise the built-in https
// base, which has no trailing "/".
std::string api_base_url();

// The built-in base, set by the build (LUMO_API_BASE_BUILTIN).
std::string_view builtin_api_base();

// Whether a token may travel to `url`: https to any host, or plain http to this computer only
// (the host 127.0.0.1, ::1 or localhost). Anything else, an address that does not parse
// included, is refused, so a mistyped or hostile LUMO_API_BASE never carries a token across
// the network in the clear.
bool token_may_go_to(std::string_view url);

// The detail of the offline error for a refused address (no URL in it: it may hold a user name).
inline constexpr std::string_view kInsecureBaseDetail =
    "its address isn't https, and tokens go over plain http only to 127.0.0.1, ::1 or localhost";

}  // namespace lumo::backend
