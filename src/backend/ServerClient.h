// The client of Lumo's server as the rest of the program calls it: authenticated requests, the
// named calls with a fallback of their own, the access token, the account's status, signing this
// device out and problem reports. `Backend` is the one that talks to the server; `NoServer` stands
// in where the program could not start one (no data folder), so that nobody can be signed in and
// nothing is sent, and every caller still gets its answer.
#pragma once

#include "backend/AccessToken.h"
#include "backend/BackendRequest.h"
#include "base/Result.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo::backend {

class ServerClient {
 public:
  virtual ~ServerClient() = default;

  // backend_request: `method` to `path` with the access token, `body` as JSON when given.
  virtual void request(HttpMethod method, std::string path, std::optional<records::JsonValue> body,
                       std::chrono::seconds timeout, BackendDone done) = 0;
  // backend_call: the named call "/v1/<name>"; nothing when nobody is signed in or it failed.
  virtual void call(std::string name, records::JsonValue body, CallDone done) = 0;
  // get_access_token.
  virtual void access_token(Refresh refresh, TokenDone done) = 0;
  // The account status every window reads (signed_in_account_status).
  virtual nlohmann::ordered_json account_status() = 0;
  // The account status a problem report carries in its context.
  virtual nlohmann::ordered_json report_account_status() = 0;
  // Whether a refresh token is stored, which is what being signed in means. Blocks on the vault.
  virtual bool has_refresh_token() = 0;
  // Ends the sign-in on this device (sign_out); blocks on the vault and the settings file.
  virtual Result<void> sign_out() = 0;
  // Sends a problem report and waits for its number (send_report_waited).
  virtual Result<std::int64_t> send_report(const nlohmann::ordered_json& report, bool signed_in) = 0;
};

// Where no client of the server runs: no request is sent and nobody is signed in. A request fails
// as for a device that is signed out ("Sign in to Lumo."), a named call answers nothing, the token
// fails with the server's problem, the status says signed out (a report's context carries no
// status at all), the sign-out has nothing to end, and a report can't be sent ("Can't reach
// Lumo's server (its client isn't running).").
class NoServer final : public ServerClient {
 public:
  void request(HttpMethod method, std::string path, std::optional<records::JsonValue> body,
               std::chrono::seconds timeout, BackendDone done) override;
  void call(std::string name, records::JsonValue body, CallDone done) override;
  void access_token(Refresh refresh, TokenDone done) override;
  nlohmann::ordered_json account_status() override;
  nlohmann::ordered_json report_account_status() override;
  bool has_refresh_token() override { return false; }
  Result<void> sign_out() override { return {}; }
  Result<std::int64_t> send_report(const nlohmann::ordered_json& report, bool signed_in) override;
};

// The named call waited for on the calling thread (a blocking worker, never a runtime worker the
// call itself needs): what its `done` would get, and nothing when the program's closing drops it.
std::optional<records::JsonValue> backend_call_waited(ServerClient& client, std::string name,
                                                      records::JsonValue body);

}  // namespace lumo::backend
