// The access rule of the loopback server: which requests and upgrades it serves at all. Every
// request must carry the per-run token (query or cookie), and its Host and any Origin must be the
// server's own loopback origin; anything else is answered 403 and nothing else happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

// What the request checks decide for one request (see check_request).
struct RequestAccess {
  bool allowed = false;
  bool token_in_query = false;  // the first answer of a page sets the cookie from it
  std::string label;            // the "label" query value, "main" when absent
  std::string path;             // the target's path, without the query
};

struct RequestFacts {
  std::string_view target;  // "/path?query"
  std::string_view host;
  std::optional<std::string_view> origin;
  std::string_view cookie;  // the Cookie header, empty when none
  bool websocket = false;   // an upgrade
};

// Host is exactly "127.0.0.1:<port>"; an Origin, when given (browsers always give one for an
// upgrade and for scripts' requests), is exactly "http://127.0.0.1:<port>"; the token is given as
// the "token" query value or the "lumo_token" cookie and equals `token`; a label is 1 to 32 of
// [a-z0-9_-].
RequestAccess check_request(const RequestFacts& facts, std::uint16_t port, std::string_view token);

}  // namespace lumo::shell::detail
