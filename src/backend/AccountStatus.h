// The account status object that every window reads and that comes with
// "lumo://account-changed": whether this device is signed in to Lumo and as whom.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace lumo::backend {

class Backend;

// {"signed_in", "email", "provider", "session_id", "save", "backend"} in this order, made afresh
// from the settings file and the vault: signed in when a refresh token is stored and the account
// setting has an "email" member; the account's members only then, else null; `save` false after
// a refresh token could not be stored; `backend` "prod".
nlohmann::ordered_json signed_in_account_status(Backend& app);

}  // namespace lumo::backend
