#include "backend/Backend.h"

namespace lumo::backend {

std::optional<std::string> AccessTokenCache::valid_at(base::MonoTime now) const {
  std::lock_guard guard(m_mutex);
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
  m_token.reset();
}

Result<std::unique_ptr<Backend>> Backend::create(BackendApp& app, base::Runtime& runtime, base::Clock& clock,
                                                 base::Logger& log, platform::Vault& vault,
                                                 const platform::DataFolder& data, BackendOptions options) {
  std::unique_ptr<HttpClient> http = TRY(HttpClient::create(runtime, log));
  return std::unique_ptr<Backend>(
      new Backend(app, runtime, clock, log, vault, data, std::move(options), std::move(http)));
}

Backend::Backend(BackendApp& app, base::Runtime& runtime, base::Clock& clock, base::Logger& log,
                 platform::Vault& vault, const platform::DataFolder& data, BackendOptions options,
                 std::unique_ptr<HttpClient> http)
    : m_app(app),
      m_runtime(runtime),
      m_clock(clock),
      m_log(log),
      m_vault(vault),
      m_data(data),
      m_options(std::move(options)),
      m_http(std::move(http)),
      m_refresh_lock(runtime) {}

}  // namespace lumo::backend
