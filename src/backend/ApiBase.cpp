#include "backend/ApiBase.h"

#include "backend/detail/UrlHost.h"
#include "base/Text.h"
#include "platform/Environment.h"

#ifndef LUMO_API_BASE_BUILTIN
#error "the build sets LUMO_API_BASE_BUILTIN"
#endif

namespace lumo::backend {

std::string_view builtin_api_base() {
  return LUMO_API_BASE_BUILTIN;
}

std::string api_base_url() {
  std::optional<std::string> value = platform::env_value("LUMO_API_BASE");
  if (value && !value->empty() && base::is_valid_utf8(*value)) return *value;
  return std::string(builtin_api_base());
}

bool token_may_go_to(std::string_view url) {
  std::optional<detail::UrlTarget> target = detail::url_target(url);
  if (!target) return false;
  return target->scheme == "https" || (target->scheme == "http" && target->loopback);
}

std::optional<SocketAddress> socket_address(std::string_view url) {
  std::optional<detail::UrlTarget> target = detail::url_target(url);
  if (!target || (target->scheme != "ws" && target->scheme != "wss") || target->host.empty()) return std::nullopt;
  SocketAddress address;
  address.tls = target->scheme == "wss";
  address.host = std::move(target->host);
  address.port = target->port.value_or(address.tls ? 443 : 80);
  address.target = std::move(target->target);
  address.loopback = target->loopback;
  return address;
}

bool token_may_go_to_socket(std::string_view url, std::string_view api_base) {
  std::optional<SocketAddress> address = socket_address(url);
  std::optional<detail::UrlTarget> base = detail::url_target(api_base);
  if (!address || !base || base->host.empty() || address->host != base->host) return false;
  // The socket's scheme is the base's with TLS kept (wss for https, ws for http), and its port
  // the base's, default ports counted as written: another service on the same host never gets
  // the token.
  const bool base_tls = base->scheme == "https";
  if (!base_tls && base->scheme != "http") return false;
  if (address->tls != base_tls) return false;
  if (address->port != base->port.value_or(base_tls ? 443 : 80)) return false;
  return address->tls || address->loopback;
}

}  // namespace lumo::backend
