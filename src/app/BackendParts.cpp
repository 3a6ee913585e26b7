/*
 * Builds the vault, the server client, the sign-in, the updates and the account store in the order
 * they depend on each other. Without a data root there is no vault and no client, and without a
 * client no updates; the sign-in and the accounts are made regardless, with null in the missing
 * part's place. The destructor first takes back the pointers lent to other objects.
 */
#include "app/detail/BackendParts.h"

#include "app/UpdateWiring.h"
#include "backend/ApiBase.h"
#include "config/BuiltinConfig.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/EnvVars.h"
#include "platform/ErrorLog.h"
#include "platform/SystemKind.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::app::detail {

static std::optional<std::filesystem::path> gemini_home() {
  // A blank GEMINI_HOME counts as unset, so it never becomes an empty path.
  if (auto value = platform::EnvVars::process().get_non_blank("GEMINI_HOME"))
    return std::filesystem::path(*value);
  return std::nullopt;
}

BackendParts::BackendParts(const Prepared& prepared, UsageParts& usage, commands::ShellEventSink& window_events,
                           App& app)
    : data(prepared.data),
      runtime(prepared.runtime),
      clock(prepared.clock),
      log(prepared.log),
      analytics_queue(usage.analytics_queue),
      analytics_sender(usage.analytics_sender),
      window_events(window_events),
      app(app) {
  if (auto root = data.root()) {
    // The callback captures this, so the object must stay at its address for as long as the vault
    // may report an error.
    vault.emplace(vault_store, *root / "vault", clock, log, [this](std::string_view error) {
      analytics_queue.track_error("secrets", "vault_unreadable", false, nlohmann::ordered_json::object());
      platform::write_error_log(data.home(), clock, "secrets", fmt::format("The vault can't be read: {}", error));
    });
    auto made =
        backend::Backend::create(backend_app, usage.analytics.recorder, runtime, clock, log, *vault, data,
                                 backend::BackendOptions{.api_base = backend::api_base_url(),
                                                         .app_version = std::string(config::kVersion),
                                                         .platform = std::string(platform::system_kind())});
    if (made) {
      backend_client = std::move(*made);
      analytics_sender.attach(backend_client.get());
    }
    else
      log.line(fmt::format("[lumo] the client of Lumo's server could not start: {}", made.error().message()));
  }
  signin.emplace(backend_client.get(), analytics_queue, clock, log);
  // The updates work over the client's own HTTP side, so they are made only when there is a
  // client.
  if (backend_client) {
    updates = make_updates(app, update_desktop, backend_app, usage.analytics.recorder, backend_client->http());
    backend_app.set_updates(updates.get());
  }
  accounts.emplace(harness::AccountStoreOptions{.home = data.home(),
                                                .gemini_home = gemini_home(),
                                                .vault = vault ? &*vault : nullptr,
                                                .signin_readers = signin_readers},
                   clock, log);
}

BackendParts::~BackendParts() {
  // The pointer to the updates is withdrawn before they are destroyed, and the sender is detached
  // while the client still exists: the members left go only after this body.
  backend_app.set_updates(nullptr);
  updates.reset();
  analytics_sender.attach(nullptr);
}

}  // namespace lumo::app::detail
