// The agents' services as the application holds them, made once at start: the background update
// guard and the agents' auto-update worker, the model catalogues and their background refresh,
// the agent registry (detection, status cache, sign-in baseline), the account sign-in, the usage
// refresh's needs, and what the protocol driver asks of its neighbours. The turn runner is handed
// these members as they are.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/ChatCosts.h"
#include "harness/accounts/UsageRefresh.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/claude/KeptClaude.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/models/ModelLimits.h"
#include "harness/models/ModelRefresh.h"
#include "harness/registry/AgentRegistry.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityConnect.h"
#include "harness/updates/AgentAutoUpdate.h"
#include "harness/updates/AgentUpdate.h"
#include "harness/updates/UpdateGuard.h"
#include "platform/ProgramContext.h"

#include <memory>
#include <optional>
#include <string>

namespace lumo::backend {
class HttpClient;
}
namespace lumo::platform {
class ChildRegistry;
class DataFolder;
class TurnRegistry;
class Vault;
}  // namespace lumo::platform
namespace lumo::store {
class AgentIndexCache;
class EventSink;
}  // namespace lumo::store

namespace lumo::app {

struct AppAnalytics;

// The status cache's view of the background updates: the update guard's set and queue.
class GuardUpdateCheck final : public harness::AgentUpdateCheck {
 public:
  explicit GuardUpdateCheck(harness::AgentUpdates& updates) : m_updates(updates) {}
  bool agent_update_running(records::HarnessId id) const override;
  bool defer_until_update_done(records::HarnessId id, std::function<void()> action) override;

 private:
  harness::AgentUpdates& m_updates;
};

// The status cache's model refresh: a background refresh of the catalogues' table.
class CatalogueRefresher final : public harness::ModelRefresher {
 public:
  explicit CatalogueRefresher(harness::ModelRefreshes& refreshes) : m_refreshes(refreshes) {}
  void refresh_models_in_background(records::HarnessId id, std::string account) override;

 private:
  harness::ModelRefreshes& m_refreshes;
};

// What the usage refresh needs: the update guard, and the account store that lifts a limit.
class UsageRefreshSeams final : public harness::UsageRefreshNeeds {
 public:
  UsageRefreshSeams(harness::AgentUpdates& updates, harness::AccountStore& accounts, base::Logger& log)
      : m_updates(updates), m_accounts(accounts), m_log(log) {}
  bool agent_update_running(records::HarnessId agent) override;
  // A failure is logged; the reading stays stored all the same.
  void clear_account_limit(records::HarnessId agent, std::string_view account) override;

 private:
  harness::AgentUpdates& m_updates;
  harness::AccountStore& m_accounts;
  base::Logger& m_log;
};

// The key of an API account for its provider's model list: the vault's entry for the connection,
// else the account's own `credential` (no vault, or nothing kept there).
std::optional<std::string> connection_api_key(platform::Vault* vault, const records::Account& account);

// What an agent's update asks of the registry and the application.
class RegistryUpdateHooks final : public harness::AgentUpdateHooks {
 public:
  RegistryUpdateHooks(harness::AgentRegistry& registry, harness::ClaudeCliVersion& claude_version)
      : m_registry(registry), m_claude_version(claude_version) {}
  std::optional<std::filesystem::path> find_harness_program(records::HarnessId agent) override;
  std::optional<std::string> harness_version_probe(records::HarnessId agent,
                                                   const std::filesystem::path& program) override;
  bool can_update_in_place(const std::filesystem::path& program) override;
  void forget_claude_cli_version() override;
  void recheck_after_update(records::HarnessId agent) override;

 private:
  harness::AgentRegistry& m_registry;
  harness::ClaudeCliVersion& m_claude_version;
};

class AgentServices;

// What the protocol turns reach of the application: each program started through the program
// search as it is now, the steering in the chat's running turn, the failure code in its notes.
class ServicesAcpSide final : public harness::acp::AcpProgramStart, public harness::acp::AcpRunningTurns {
 public:
  explicit ServicesAcpSide(AgentServices& services) : m_services(services) {}
  platform::CommandSpec resolve_program(std::string_view program) override;
  void set_control(std::string_view chat_key, platform::SteerFn steer) override;
  void note_chat_error(std::string_view chat_key, std::string_view code) override;

 private:
  AgentServices& m_services;
};

// The adapters' programs in the program search of the start; Antigravity's adapter is the
// installed agent program, in the search as it is now.
class ServicesLaunchFinder final : public harness::acp::NativeLaunchFinder {
 public:
  ServicesLaunchFinder(const platform::ProgramContext& start, AgentServices& services)
      : NativeLaunchFinder(start), m_services(services) {}
  std::optional<std::filesystem::path> find_antigravity() const override;

 private:
  AgentServices& m_services;
};

// What the model catalogues ask of the application: the public catalogue's limits, the vault's
// keys, the update guard and the protocol adapters' probe.
class ServicesCatalogueSources final : public harness::ModelCatalogSources {
 public:
  explicit ServicesCatalogueSources(AgentServices& services) : m_services(services) {}
  harness::PublicModelLimits public_limits() override;
  std::optional<std::string> api_key(const records::Account& account) override;
  bool agent_update_running(records::HarnessId agent) override;
  Result<nlohmann::ordered_json> acp_probe_models(records::HarnessId agent, std::string_view folder,
                                                  const platform::EnvPairs& env) override;

 private:
  AgentServices& m_services;
};

// What the model refreshes ask of the agent status cache, which the registry made after them
// holds; a build's error reads as it is.
class ServicesModelStatus final : public harness::ModelRefreshStatus {
 public:
  explicit ServicesModelStatus(AgentServices& services) : m_services(services) {}
  std::optional<std::string> models_unavailable_hint(records::HarnessId agent,
                                                     std::string_view account) const override;
  std::optional<bool> cached_installed(records::HarnessId agent) const override;
  std::string readable_error(std::string_view text) const override;

 private:
  AgentServices& m_services;
};

// Antigravity's connect and install: the program search as it is now and the registry's release.
class ServicesAntigravitySystem final : public harness::AntigravitySystem {
 public:
  explicit ServicesAntigravitySystem(AgentServices& services) : m_services(services) {}
  platform::ProgramContext programs() const override;
  harness::AdapterRelease release() override;

 private:
  AgentServices& m_services;
};

// The agent update worker's turns: the server's list of latest versions over the application's
// HTTP client, and one pass of updates with the update context.
class ServicesUpdateRounds final : public harness::AgentUpdateRounds {
 public:
  explicit ServicesUpdateRounds(AgentServices& services) : m_services(services) {}
  std::optional<harness::LatestAgentVersions> fetch_latest() override;
  harness::UpdatePass update_pass(const harness::LatestAgentVersions& list) override;

 private:
  AgentServices& m_services;
};

// The front end's refresh of an account's plan usage, with the application's programs, children
// and the Codex session index. Both must outlive this.
class ServicesUsageProbe final : public harness::AccountUsageProbe {
 public:
  ServicesUsageProbe(AgentServices& services, store::AgentIndexCache& index) : m_services(services), m_index(index) {}
  Result<records::Usage> probe_account_usage(records::HarnessId agent, std::string_view account) override;

 private:
  AgentServices& m_services;
  store::AgentIndexCache& m_index;
};

class AgentServices {
 public:
  struct Needs {
    const platform::DataFolder& data;
    harness::AccountStore& accounts;
    platform::Vault* vault;  // none without a data folder
    platform::ChildRegistry& children;
    platform::TurnRegistry& turns;
    // Made before the running-turn registry, which asks it; attached to `turns` here.
    harness::ClaudeProcesses& claude_processes;
    store::EventSink& events;
    base::Runtime& runtime;
    base::Clock& clock;
    base::Logger& log;
    AppAnalytics& analytics;
  };

  // Fails only when the HTTP client of the catalogues and updates can't start.
  static Result<std::unique_ptr<AgentServices>> create(Needs needs);
  // Stops the update worker and waits for it and for the model refreshes. The watchers' hooks,
  // which ask `registry`, go first.
  ~AgentServices();
  AgentServices(const AgentServices&) = delete;
  AgentServices& operator=(const AgentServices&) = delete;

  // Records the updates the last exit cut off and starts the update worker.
  void start();
  // At quit, before the runtime shuts down: stops the update worker and ends every HTTP exchange
  // under way (a catalogue build waiting on one then ends).
  void stop();

  // This system's program search, as it is now.
  platform::ProgramContext programs() const;

  Needs needs;
  // This system's program search, as it is at each lookup (what `programs()` returns).
  const platform::NativeProgramLookups lookups;
  std::unique_ptr<backend::HttpClient> http;
  // A snapshot of the program search at start, for the parts that keep a reference to one.
  const platform::ProgramContext start_programs;

  harness::AgentUpdates updates;
  GuardUpdateCheck update_check;
  harness::ClaudeCliVersion claude_version;
  harness::ContextWindowTable windows;
  harness::PublicModelCatalog public_models;

  harness::acp::OnceRegister warned_models;
  ServicesAcpSide acp_side;
  harness::acp::OpencodeFirstStarts first_starts{needs.clock};
  harness::acp::AcpServices acp;
  ServicesLaunchFinder launch_finder;

  ServicesCatalogueSources catalogue_sources;
  ServicesModelStatus model_status;
  harness::ModelCatalogs catalogs;
  harness::ModelRefreshes refreshes;
  CatalogueRefresher refresher;
  harness::AgentRegistry registry;

  UsageRefreshSeams usage_needs;
  harness::AccountSignIn sign_in;
  // What the chats' running turns cost so far; settled at each turn's end.
  harness::ChatCosts costs;
  // Antigravity's sign-in from inside Lumo.
  ServicesAntigravitySystem antigravity_system{*this};
  harness::AntigravityConnect antigravity;

  RegistryUpdateHooks update_hooks;
  harness::AgentUpdateContext update_context;
  ServicesUpdateRounds update_rounds{*this};
  harness::AgentAutoUpdater auto_updater;

 private:
  AgentServices(Needs needs, std::unique_ptr<backend::HttpClient> http);
};

}  // namespace lumo::app
