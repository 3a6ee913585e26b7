/*
 * Builds and owns the services behind the agents and joins them through small adapter classes,
 * which mostly pass a call on to the service that does the work. The adapters hold references to
 * AgentServices or to single services in it, so parts that need each other need not know each
 * other's types. AgentServices::create makes the HTTP client first and hands it to the
 * constructor, which wires the rest; start() then sets the automatic agent updates going. stop()
 * ends the background work and closes the client, and the destructor calls it again before it
 * waits for model refreshes still running.
 */
#include "app/AgentServices.h"

#include "app/QueueAnalytics.h"
#include "app/TestSwitches.h"

#include "backend/ApiBase.h"
#include "backend/HttpClient.h"
#include "config/BuiltinConfig.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/SigninInfo.h"
#include "harness/acp/AcpProbe.h"
#include "harness/actions/AgentCommands.h"
#include "harness/registry/AgentErrorCodes.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/HarnessPrograms.h"
#include "harness/registry/HttpDownload.h"
#include "harness/registry/ProbeRun.h"
#include "platform/DataFolder.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramResolution.h"
#include "platform/ShellServices.h"
#include "platform/SystemInfo.h"
#include "platform/TurnRegistry.h"
#include "platform/Vault.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::app {

using records::HarnessId;

namespace {

// Far above the adapter's archive, far below what could exhaust memory.
constexpr std::size_t kAdapterArchiveBytes = std::size_t{512} * 1024 * 1024;

}  // namespace

bool GuardUpdateCheck::agent_update_running(HarnessId id) const {
  return m_updates.agent_update_running(id);
}

// True means the action was kept and will not be run by the caller. On false the action is gone as
// well: it was moved into the guard, and what the guard hands back is dropped at the end of this
// statement. A caller that must act either way needs its own way to do so.
bool GuardUpdateCheck::defer_until_update_done(HarnessId id, std::function<void()> action) {
  // The guard hands the action back when no update runs: then it is not kept.
  return !m_updates.defer_until_update_done(id, std::move(action));
}

void CatalogueRefresher::refresh_models_in_background(HarnessId id, std::string account) {
  m_refreshes.refresh_models_in_background(id, std::move(account));
}

bool UsageRefreshSeams::agent_update_running(HarnessId agent) {
  return m_updates.agent_update_running(agent);
}

// The caller isn't told of a failure: it goes to the log, and the refresh carries on with the
// limit still in place.
void UsageRefreshSeams::clear_account_limit(HarnessId agent, std::string_view account) {
  if (auto cleared = m_accounts.clear_account_limit(agent, account); !cleared)
    m_log.line(fmt::format("[lumo] the limit of {} account {} couldn't be lifted: {}",
                           records::harness_id_text(agent), account, cleared.error().message()));
}

Result<records::Usage> ServicesUsageProbe::probe_account_usage(HarnessId agent, std::string_view account) {
  const AgentServices::Needs& needs = m_services.needs;
  const platform::ProgramContext programs = m_services.programs();
  // The values are matched to the fields by position, so their order here must follow the
  // struct's. The program context is taken anew for each probe, and the run lives only as long as
  // this call.
  const harness::UsageRefreshRun run{{needs.data, needs.accounts, m_index},
                                     programs,
                                     needs.children,
                                     m_services.usage_needs,
                                     platform::utc_offset_at,
                                     config::kVersion,
                                     needs.clock,
                                     needs.log};
  return harness::refresh_account_usage(run, agent, account);
}

// The vault's key wins over the one in the account record. With "k1" in the vault and "k2" in the
// record the result is "k1"; with a null vault, or no entry under the account's vault key, it is
// "k2". The result is empty when neither holds one.
std::optional<std::string> connection_api_key(platform::Vault* vault, const records::Account& account) {
  if (vault)
    if (auto kept = vault->vault_get(harness::account_vault_key(account.harness, account.name))) return kept;
  return account.credential;
}

std::optional<std::filesystem::path> RegistryUpdateHooks::find_harness_program(HarnessId agent) {
  return harness::find_harness_program(agent, m_registry.detector().context());
}

// The agent's id is ignored: the version asked for is that of the very program at this path, which
// need not be the one a search for the agent would find.
std::optional<std::string> RegistryUpdateHooks::harness_version_probe(HarnessId,
                                                                      const std::filesystem::path& program) {
  return harness::program_version_output(m_registry.detector().context(), program.string()).version;
}

bool RegistryUpdateHooks::can_update_in_place(const std::filesystem::path& program) {
  return harness::can_update_in_place(program, m_registry.detector().context());
}

void RegistryUpdateHooks::forget_claude_cli_version() {
  m_claude_version.forget_claude_cli_version();
}

// Only the default account's status is rechecked, but the models are refreshed for all accounts of
// the agent, since they share the updated program.
void RegistryUpdateHooks::recheck_after_update(HarnessId agent) {
  m_registry.cache().recheck_and_announce(agent, harness::kDefaultAccount, false);
  m_registry.cache().refresh_models_all_accounts(agent);
}

platform::CommandSpec ServicesAcpSide::resolve_program(std::string_view program) {
  return platform::resolve_program(program, m_services.programs());
}

void ServicesAcpSide::set_control(std::string_view chat_key, platform::SteerFn steer) {
  m_services.needs.turns.running_turn_set_control(chat_key, std::move(steer));
}

void ServicesAcpSide::note_chat_error(std::string_view chat_key, std::string_view code) {
  m_services.needs.analytics.notes.note_turn_error_code(chat_key, code);
}

// Antigravity has no id of its own here: it is looked up as the program of HarnessId::Gemini.
std::optional<std::filesystem::path> ServicesLaunchFinder::find_antigravity() const {
  return harness::find_harness_program(HarnessId::Gemini, m_services.programs());
}

std::optional<std::string> ServicesModelStatus::models_unavailable_hint(HarnessId agent,
                                                                        std::string_view account) const {
  return m_services.registry.cache().models_unavailable_hint(agent, account);
}

// Three answers: true or false from the cached status, and nothing when it isn't known. Reads the
// cache only, so it starts no check of the agent.
std::optional<bool> ServicesModelStatus::cached_installed(HarnessId agent) const {
  auto statuses = m_services.registry.cache().cached_agent_statuses();
  if (!statuses) return std::nullopt;
  for (const records::HarnessStatus& status : *statuses)
    if (status.id == agent) return status.installed;
  // Statuses are cached but none is for this agent. That is not the same as false, which says a
  // check found it not installed.
  return std::nullopt;
}

// The text is passed through unchanged; this only fills the interface's place for a rewording.
std::string ServicesModelStatus::readable_error(std::string_view text) const {
  return std::string(text);
}

platform::ProgramContext ServicesAntigravitySystem::programs() const {
  return m_services.programs();
}

harness::AdapterRelease ServicesAntigravitySystem::release() {
  return m_services.registry.releases().release();
}

std::optional<harness::LatestAgentVersions> ServicesUpdateRounds::fetch_latest() {
  return harness::fetch_latest_agent_versions(*m_services.http, backend::api_base_url());
}

harness::UpdatePass ServicesUpdateRounds::update_pass(const harness::LatestAgentVersions& list) {
  // A Claude Code started ahead for a chat's next turn would hold its program in use.
  m_services.needs.claude_processes.end_spare();
  return harness::update_agents(
      m_services.updates, [] { return platform::list_running_programs(); }, list,
      [this](HarnessId agent, std::string_view latest,
             const std::optional<std::vector<platform::RunningProgram>>& processes) {
        // Called for an agent with the version to reach and the running programs as the pass saw
        // them. The work goes through the shared update_context, so its guard, hooks and log are
        // the same for every agent.
        return harness::update_agent(m_services.update_context, agent, latest, processes);
      });
}

harness::PublicModelLimits ServicesCatalogueSources::public_limits() {
  return m_services.public_models.public_model_limits();
}

std::optional<std::string> ServicesCatalogueSources::api_key(const records::Account& account) {
  return connection_api_key(m_services.needs.vault, account);
}

bool ServicesCatalogueSources::agent_update_running(HarnessId agent) {
  return m_services.updates.agent_update_running(agent);
}

Result<nlohmann::ordered_json> ServicesCatalogueSources::acp_probe_models(HarnessId agent, std::string_view folder,
                                                                         const platform::EnvPairs& env) {
  return harness::acp::acp_probe_models(m_services.acp, m_services.launch_finder, agent, folder, env);
}

// The client is made before the object because making it can fail and a constructor can't return
// an error. The constructor relies on this: it dereferences the client without a check.
Result<std::unique_ptr<AgentServices>> AgentServices::create(Needs needs) {
  auto http = TRY(backend::HttpClient::create(needs.runtime, needs.log));
  return std::unique_ptr<AgentServices>(new AgentServices(needs, std::move(http)));
}

// Members are initialised in the order the class declares them, not the order written here, so a
// change to either must keep each one after those it uses. For example, start_programs calls
// programs(), which reads lookups, and public_models dereferences http. The parameter is named
// "given" so that "needs" in this list means the member, which outlives the constructor and can be
// held by reference or captured through this.
AgentServices::AgentServices(Needs given, std::unique_ptr<backend::HttpClient> client)
    : needs(given),
      lookups(nullptr, needs.clock, needs.log),
      http(std::move(client)),
      start_programs(programs()),
      updates(needs.turns, needs.clock, needs.log, [] { return platform::list_running_programs(); }),
      update_check(updates),
      claude_version(needs.clock,
                     [this]() -> std::optional<std::string> {
                       // Runs when the version is asked for, not now, and takes the program
                       // context of that moment instead of start_programs, which is kept from
                       // construction.
                       return harness::harness_version_probe(HarnessId::Claude, programs()).version;
                     }),
      windows(needs.data, needs.accounts),
      public_models(needs.data, *http),
      acp_side(*this),
      acp{.clock = needs.clock,
          .log = needs.log,
          .analytics = needs.analytics.recorder,
          .warned_models = warned_models,
          .programs = acp_side,
          .turns = acp_side,
          .first_starts = first_starts},
      launch_finder(start_programs, *this),
      catalogue_sources(*this),
      model_status(*this),
      catalogs({.data = needs.data,
                .accounts = needs.accounts,
                .windows = windows,
                .claude_version = claude_version,
                .http = *http,
                .hosts = {},
                .sources = catalogue_sources}),
      refreshes({.catalogs = catalogs,
                 .accounts = needs.accounts,
                 .events = needs.events,
                 .clock = needs.clock,
                 .log = needs.log,
                 .status = model_status}),
      refresher(refreshes),
      registry({.context = lookups,
                .accounts = needs.accounts,
                .updates = update_check,
                .models = refresher,
                .analytics = needs.analytics.recorder,
                .events = needs.events,
                .download = {},
                .adapter_origin = adapter_download_origin(harness::kAdapterDownloadOrigin),
                .npm_global_install = {},
                // What a sign-in is made of, not when its files were last written: Claude Code
                // rewrites ".claude.json" with the same sign-in on every run.
                .signin_detail =
                    [this](HarnessId agent, const std::optional<std::filesystem::path>& folder) {
                      return harness::agent_signin_detail(agent, folder, needs.accounts.signin_sources());
                    },
                .clock = needs.clock,
                .log = needs.log}),
      usage_needs(updates, needs.accounts, needs.log),
      sign_in(needs.accounts, start_programs, {.agent = registry.detector()}),
      antigravity({.sign_in = {.home = needs.data.home().value_or(std::filesystem::path()),
                               .platform = harness::AdapterPlatform::native(),
                               .open_url =
                                   [this](const std::string& url) {
                                     // Made for this one call. A default std::thread::id stands
                                     // for no thread, so it equals the id of no running thread.
                                     platform::ShellServices desktop(platform::DesktopPlaces::of_current_user(),
                                                                     std::thread::id(), needs.clock, needs.log);
                                     if (auto opened = desktop.open_with_shell(url); !opened)
                                       needs.log.line(fmt::format("[lumo] the sign-in page couldn't be opened: {}",
                                                                  opened.error().message()));
                                   }},
                   .system = antigravity_system,
                   .accounts = needs.accounts,
                   .statuses = registry.cache(),
                   .events = needs.events,
                   .runtime = needs.runtime,
                   .log = needs.log,
                   .install = {.home = needs.data.home().value_or(std::filesystem::path()),
                               .pinned_sha256 = adapter_digests(
                                   harness::pinned_adapter_sha256(harness::AdapterPlatform::native())),
                               .download = harness::http_download(*http, kAdapterArchiveBytes),
                               .platform = harness::AdapterPlatform::native(),
                               .origin = adapter_download_origin(harness::kAdapterDownloadOrigin)}}),
      update_hooks(registry, claude_version),
      update_context{.updates = updates,
                     .hooks = update_hooks,
                     .analytics = needs.analytics.recorder,
                     .events = needs.events,
                     .programs = start_programs,
                     .files = harness::AgentUpdateFiles(needs.data.home()),
                     .clock = needs.clock,
                     .log = needs.log},
      auto_updater({.clock = needs.clock, .log = needs.log, .data = needs.data, .rounds = update_rounds}) {
  // Done in the body, when all members exist.
  needs.claude_processes.attach_turns(needs.turns);
}

// The body runs while all members are still alive; they are destroyed only after it, in reverse
// order of declaration. Work that uses several of them therefore has to end here. The wait gives
// up after an hour, and its result is not looked at.
AgentServices::~AgentServices() {
  stop();
  // The refreshes ask the registry's cache and the catalogues, which go first: wait for them here.
  // Nothing starts a new one once the watchers and the update worker have stopped.
  (void)refreshes.wait_idle(std::chrono::hours(1));
}

// Asks lookups on every call, whereas start_programs keeps the answer from construction. Code that
// should notice later changes to the lookups has to call this.
platform::ProgramContext AgentServices::programs() const {
  return lookups.program_context();
}

// Kept apart from the constructor, so that creating the services starts no automatic updates by
// itself.
void AgentServices::start() {
  harness::run_agent_auto_update(auto_updater, update_context.files, needs.events, needs.clock, needs.log);
}

// May run twice, once by the owner and again from the destructor, so each of these calls has to
// bear being repeated. The client is closed last because the other two use it: the update rounds
// fetch the latest versions through it, and the Antigravity install downloads its adapter with it.
// Model refreshes are not waited for here, only in the destructor.
void AgentServices::stop() {
  auto_updater.stop();
  antigravity.stop();
  http->close();
}

}  // namespace lumo::app
