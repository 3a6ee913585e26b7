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

}  // namespace lumo::backend
