/*
 * Pairs a fixed kind text with a copy of the caller's detail; the signed-out state takes no detail
 * and comes from the records.
 */
#include "platform/AuthStatusValues.h"

namespace lumo::platform {

records::AuthStatus auth_subscription(std::string_view detail) {
  return {"subscription", std::string(detail)};
}

records::AuthStatus auth_api_key(std::string_view detail) {
  return {"api_key", std::string(detail)};
}

records::AuthStatus auth_none() {
  return records::not_logged_in();
}

records::AuthStatus auth_unknown(std::string_view detail) {
  return {"unknown", std::string(detail)};
}

}  // namespace lumo::platform
