/*
 * Puts error kinds and answer bodies into words for analytics and the user.
 */
#include "backend/BackendError.h"

#include "base/JsonTree.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::backend {

std::string_view kind_name(BackendErrorKind kind) {
  switch (kind) {
    case BackendErrorKind::SignedOut:
      return "signed_out";
    case BackendErrorKind::Offline:
      return "offline";
    case BackendErrorKind::Server:
      return "server";
    case BackendErrorKind::UpdateRequired:
      return "update_required";
  }
  // Reached only by a value that names no enumerator. The switch has no default, so a compiler can
  // warn when a new kind lacks its case.
  return "server";
}

BackendError offline_error(std::string_view detail) {
  return {BackendErrorKind::Offline, fmt::format("Can't reach Lumo's server ({}).", detail)};
}

std::string server_message_or(const nlohmann::ordered_json& body, std::string_view fallback) {
  return base::string_or(body, "message", fallback);
}

}  // namespace lumo::backend
