/*
 * Puts the status together from two separate stores, the settings file and the vault, and neither
 * is enough alone: a token without an account email, or an account without its token, reads as
 * signed out.
 */
#include "backend/AccountStatus.h"

#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/Vault.h"

#include <nlohmann/json.hpp>

namespace lumo::backend {

nlohmann::ordered_json signed_in_account_status(Backend& app) {
  const nlohmann::ordered_json account = platform::read_settings(app.data()).lumo_account.get();
  bool signed_in = app.vault().vault_get(kRefreshTokenName).has_value() && account.is_object() &&
                   account.contains("email");
  auto member = [&](const char* name) -> nlohmann::ordered_json {
    if (!signed_in) return nullptr;
    auto it = account.find(name);
    // A member the account lacks becomes null, so the object has the same keys either way.
    return it == account.end() ? nlohmann::ordered_json() : *it;
  };
  return {{"signed_in", signed_in},
          {"email", member("email")},
          {"provider", member("provider")},
          {"session_id", member("session_id")},
          {"save", !app.credential_failed().load()},
          {"backend", "prod"}};
}

}  // namespace lumo::backend
