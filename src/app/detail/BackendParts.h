// The credential vault and the client of Lumo's server with the sign-in and the application's own
// updates over it, and the agents' accounts.
#pragma once

#include "app/App.h"
#include "app/Application.h"
#include "app/UpdateWiring.h"
#include "app/detail/UsageParts.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"
#include "backend/Backend.h"
#include "backend/ServerClient.h"
#include "backend/Signin.h"
#include "backend/Updates.h"
#include "base/Runtime.h"
#include "commands/ShellBackendApp.h"
#include "commands/ShellEventSink.h"
#include "config/BuiltinConfig.h"
#include "harness/accounts/AccountStore.h"
#include "harness/registry/AgentDetection.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Vault.h"

namespace lumo::app::detail {

struct BackendParts {
  BackendParts(const Prepared& prepared, UsageParts& usage, commands::ShellEventSink& window_events, App& app);
  // The updates, made once the members are, end first: they report through the windows' side of
  // the client. The usage sender, made before the client, lets go of it.
  ~BackendParts();
  BackendParts(const BackendParts&) = delete;
  BackendParts& operator=(const BackendParts&) = delete;

  // What they are made with, from the parts made before.
  platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  backend::AnalyticsQueue& analytics_queue;
  backend::BackendAnalyticsSender& analytics_sender;
  commands::ShellEventSink& window_events;
  App& app;

  // The credential vault (loaded on first use) and the client of Lumo's server, which keeps the
  // sign-in's tokens in it and tells the windows when the account changes.
  platform::SecretServiceVaultStore vault_store{std::string(config::kIdentifier)};
  std::optional<platform::Vault> vault;
  std::unique_ptr<backend::Backend> backend_client;
  // What the client's users reach where none could start.
  backend::NoServer no_server;
  // The client of Lumo's server as its users call it: the one above, else the stand-in.
  backend::ServerClient& client() {
    return backend_client ? static_cast<backend::ServerClient&>(*backend_client) : no_server;
  }
  // The browser sign-in; it ends its wait before the client it exchanges through goes.
  std::optional<backend::Signin> signin;
  // The application's own updates, over the client's HTTP client; none without the client, whose
  // commands then meet the refusing stand-in.
  AppUpdateDesktop update_desktop{app};
  std::unique_ptr<backend::Updates> updates;
  backend::NoUpdates no_updates;
  commands::ShellBackendApp backend_app{window_events};
  // The agents' accounts ("accounts.json", the connections' keys in the vault); Cursor's e-mail and
  // Antigravity's sign-in type come from the agents' own files.
  harness::AgentFileSigninReaders signin_readers{clock};
  std::optional<harness::AccountStore> accounts;
};

}  // namespace lumo::app::detail
