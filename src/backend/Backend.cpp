/*
 * Builds the server client and passes most of its calls on to free functions that take the client
 * itself as their argument and reach its state through the accessors of the header. The
 * access-token cache has its logic here: token and expiry change together under one mutex, so a
 * reader can't pair a new token with an old expiry.
 */
#include "backend/Backend.h"

#include "backend/AccountStatus.h"
#include "backend/ReportUpload.h"
#include "platform/Vault.h"

#include <nlohmann/json.hpp>

namespace lumo::backend {

std::optional<std::string> AccessTokenCache::valid_at(base::MonoTime now) const {
  std::lock_guard guard(m_mutex);
  // The expiry itself is already too late: with an expiry of 100 s, a call at 99 s gets the token
  // and one at 100 s gets nothing. The caller receives a copy made under the lock.
  if (m_token && now < m_expiry) return m_token;
  return std::nullopt;
}

void AccessTokenCache::replace(std::string token, base::MonoTime expiry) {
  std::lock_guard guard(m_mutex);
  m_token = std::move(token);
  m_expiry = expiry;
}

void AccessTokenCache::clear() {
  std::lock_guard guard(m_mutex);
  // The old expiry stays behind; valid_at tests the token first, so it isn't read again until
  // replace sets both.
  m_token.reset();
}

Result<std::unique_ptr<Backend>> Backend::create(BackendApp& app, platform::Analytics& analytics,
                                                 base::Runtime& runtime, base::Clock& clock, base::Logger& log,
                                                 platform::Vault& vault, const platform::DataFolder& data,
                                                 BackendOptions options) {
  std::unique_ptr<HttpClient> http = TRY(HttpClient::create(runtime, log));
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Backend>(
      new Backend(app, analytics, runtime, clock, log, vault, data, std::move(options), std::move(http)));
}

Backend::Backend(BackendApp& app, platform::Analytics& analytics, base::Runtime& runtime, base::Clock& clock,
                 base::Logger& log, platform::Vault& vault, const platform::DataFolder& data,
                 BackendOptions options, std::unique_ptr<HttpClient> http)
    : m_app(app),
      m_analytics(analytics),
      m_runtime(runtime),
      m_clock(clock),
      m_log(log),
      m_vault(vault),
      m_data(data),
      m_options(std::move(options)),
      m_http(std::move(http)),
      m_refresh_lock(runtime) {}

void Backend::request(HttpMethod method, std::string path, std::optional<records::JsonValue> body,
                      std::chrono::seconds timeout, BackendDone done) {
  backend_request(*this, method, std::move(path), std::move(body), timeout, std::move(done));
}

void Backend::call(std::string name, records::JsonValue body, CallDone done) {
  backend_call(*this, std::move(name), std::move(body), std::move(done));
}

void Backend::access_token(Refresh refresh, TokenDone done) {
  get_access_token(*this, refresh, std::move(done));
}

nlohmann::ordered_json Backend::account_status() {
  return signed_in_account_status(*this);
}

nlohmann::ordered_json Backend::report_account_status() {
  return account_status();
}

bool Backend::has_refresh_token() {
  return m_vault.vault_get(kRefreshTokenName).has_value();
}

Result<void> Backend::sign_out() {
  // Without the qualifier, lookup stops at this member, which takes no argument, and the call
  // doesn't compile.
  return backend::sign_out(*this);
}

Result<std::int64_t> Backend::send_report(const nlohmann::ordered_json& report, bool signed_in) {
  return send_report_waited(*this, report, signed_in);
}

}  // namespace lumo::backend
