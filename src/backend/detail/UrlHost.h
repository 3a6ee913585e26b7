// The scheme and host of a URL as libcurl reads it, so a check and the transfer agree on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend::detail {

struct UrlTarget {
  std::string scheme;  // lower case
  // The host is this computer by name or address: 127.0.0.1, ::1 or localhost.
  bool loopback = false;
  // Lower case; an IPv6 address in brackets.
  std::string host;
  // The port written in the URL; none when it names none.
  std::optional<std::uint16_t> port;
  // The path (at least "/") and the query after a "?", as written.
  std::string target;
};

// Nullopt when `url` is not an absolute URL with a scheme and a host. Schemes libcurl does not
// speak itself (ws, wss) are read by the same rules.
std::optional<UrlTarget> url_target(std::string_view url);

}  // namespace lumo::backend::detail
