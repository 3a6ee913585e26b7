// The scheme and host of a URL as libcurl reads it, so a check and the transfer agree on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend::detail {

struct UrlTarget {
  std::string scheme;  // lower case
  // The host is this computer by name or address: 127.0.0.1, ::1 or localhost.
  bool loopback = false;
};

// Nullopt when `url` is not an absolute URL with a scheme and a host.
std::optional<UrlTarget> url_target(std::string_view url);

}  // namespace lumo::backend::detail
