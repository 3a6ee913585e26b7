// Where Lumo's server is, and where its tokens may be sent.
#pragma once

#include <cstdint>
#include <optional>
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

// A WebSocket address ("ws://" or "wss://") split as the connection opens it.
struct SocketAddress {
  bool tls = false;  // wss
  std::string host;  // lower case; an IPv6 address in brackets
  std::uint16_t port = 0;  // the one written, else 443 for wss and 80 for ws
  std::string target;      // path and query, at least "/"
  bool loopback = false;   // 127.0.0.1, ::1 or localhost
};

// Nullopt when `url` is not a ws or wss address with a host. Read by the same rules as
// token_may_go_to, so the check and the connection agree on the host.
std::optional<SocketAddress> socket_address(std::string_view url);

// Whether the access token may go with a WebSocket opened at `url`: only to the origin of
// `api_base`: the same host (the same name, compared without case), the same port (a default
// port counts as written) and the same scheme with "ws" in place of "http" (wss for an https
// base; ws for an http base, which is this computer). A voice address set elsewhere (another
// host, another port of the base's host, a plain address across the network) never receives the
// token.
bool token_may_go_to_socket(std::string_view url, std::string_view api_base);

// The detail of the offline error for a refused address (no URL in it: it may hold a user name).
inline constexpr std::string_view kInsecureBaseDetail =
    "its address isn't https, and tokens go over plain http only to 127.0.0.1, ::1 or localhost";

}  // namespace lumo::backend
