// The client of Lumo's server as the application keeps it, one per process: where the server is,
// the HTTP client, the access-token cache with its refresh lock, and what the client reaches of
// the application (the credential vault, the settings file, the windows' events, the analytics).
// It is the "app" that every call to the server takes (backend_request, backend_call,
// get_access_token), and the server client the rest of the program calls.
//
// It must outlive every call under way: the application shuts its runtime down before it drops
// the client.
#pragma once

#include "backend/HttpClient.h"
#include "backend/RefreshLock.h"
#include "backend/ServerClient.h"
#include "base/Clock.h"
#include "base/Result.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::base {
class Logger;
class Runtime;
}  // namespace lumo::base
namespace lumo::platform {
class Analytics;
class DataFolder;
class Vault;
}  // namespace lumo::platform

namespace lumo::backend {

class BackendApp;

struct BackendOptions {
  // The server's base URL (api_base_url() in the application).
  std::string api_base;
  // Sent with every token refresh: the application's version and the system it runs on.
  std::string app_version;
  std::string platform;
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

// The access token in memory, with the moment it stops being used (monotonic). Its lock is held
// only to read, replace or clear the slot, never across a wait.
class AccessTokenCache {
 public:
  // The token while `now` is before its expiry.
  std::optional<std::string> valid_at(base::MonoTime now) const;
  void replace(std::string token, base::MonoTime expiry);
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_token;
  base::MonoTime m_expiry{};
};

class Backend final : public ServerClient {
 public:
  // `analytics` records the named calls' outcomes and the sign-in's failures.
  static Result<std::unique_ptr<Backend>> create(BackendApp& app, platform::Analytics& analytics,
                                                 base::Runtime& runtime, base::Clock& clock, base::Logger& log,
                                                 platform::Vault& vault, const platform::DataFolder& data,
                                                 BackendOptions options);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  BackendApp& app() const { return m_app; }
  platform::Analytics& analytics() const { return m_analytics; }
  base::Runtime& runtime() const { return m_runtime; }
  base::Clock& clock() const { return m_clock; }
  base::Logger& log() const { return m_log; }
  platform::Vault& vault() const { return m_vault; }
  const platform::DataFolder& data() const { return m_data; }
  const BackendOptions& options() const { return m_options; }
  HttpClient& http() const { return *m_http; }

  AccessTokenCache& token_cache() { return m_tokens; }
  RefreshLock& refresh_lock() { return m_refresh_lock; }
  // Set when a failure to store the refresh token has been reported; cleared by the next
  // successful store. The account status's `save` is its opposite.
  std::atomic<bool>& credential_failed() { return m_credential_failed; }

  void request(HttpMethod method, std::string path, std::optional<records::JsonValue> body,
               std::chrono::seconds timeout, BackendDone done) override;
  void call(std::string name, records::JsonValue body, CallDone done) override;
  void access_token(Refresh refresh, TokenDone done) override;
  nlohmann::ordered_json account_status() override;
  nlohmann::ordered_json report_account_status() override;
  bool has_refresh_token() override;
  Result<void> sign_out() override;
  Result<std::int64_t> send_report(const nlohmann::ordered_json& report, bool signed_in) override;

 private:
  Backend(BackendApp& app, platform::Analytics& analytics, base::Runtime& runtime, base::Clock& clock, base::Logger& log,
          platform::Vault& vault, const platform::DataFolder& data, BackendOptions options,
          std::unique_ptr<HttpClient> http);

  BackendApp& m_app;
  platform::Analytics& m_analytics;
  base::Runtime& m_runtime;
  base::Clock& m_clock;
  base::Logger& m_log;
  platform::Vault& m_vault;
  const platform::DataFolder& m_data;
  BackendOptions m_options;
  std::unique_ptr<HttpClient> m_http;
  AccessTokenCache m_tokens;
  RefreshLock m_refresh_lock;
  std::atomic<bool> m_credential_failed{false};
};

}  // namespace lumo::backend
