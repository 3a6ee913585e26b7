/*
 * Reports which agents are there and how they are doing, and starts reinstalls, model refreshes
 * and connection tests. Most of it goes through the context's one AgentStatusCache: scans fill the
 * status replies, and a reinstall asks it about running updates, the agent's program and its last
 * known status. Handlers check their arguments first and leave slow work to jobs, which point into
 * the context and so rely on it outliving them.
 */
#include "commands/AgentStatusCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "commands/AgentTerminalCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/DesktopOpener.h"
#include "harness/actions/AgentTerminalLines.h"
#include "harness/models/LocalProviders.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/registry/AgentReinstall.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/updates/AgentUpdateState.h"
#include "harness/updates/UpdateGuard.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "platform/Settings.h"
#include "platform/ShellServices.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "terminal/TerminalWindows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

namespace lumo::commands {

namespace {

JsonText status_list_reply(const std::vector<records::HarnessStatus>& statuses) {
  return JsonText{records::write_harness_status_list_json(statuses)};
}

// Opens what reinstalling the agent takes: its application bundle with the bundle's default
// program, else its reinstall command in a watched terminal window. The record's command is
// PowerShell's; elsewhere the terminal runs the same install as a POSIX shell line, as the
// settings' reinstall button does.
Result<void> open_reinstall(AgentTerminalNeeds needs, platform::ShellServices& desktop, records::HarnessId agent,
                            const harness::ReinstallTarget& target) {
  // A bundle wins over the command, which then goes unused. File names may hold bytes that aren't
  // UTF-8, so the path is made valid text before it is handed over.
  if (target.bundle) return desktop.open_with_shell(base::to_valid_utf8(target.bundle->string()));
  const platform::ProgramContext programs = needs.windows.programs();
  if (programs.style() == platform::PathStyle::Windows) return open_agent_terminal(needs, target.command, agent);
  // Starts from a status with just the id set, so a shell line can still be asked for when the
  // cache holds nothing for this agent; a cached status replaces it whole.
  records::HarnessStatus status;
  status.id = agent;
  if (auto cached = needs.statuses.cached_agent_status(agent)) status = *cached;
  return open_agent_terminal(
      needs, harness::agent_terminal_command(status, harness::AgentTerminalAction::Reinstall, programs), agent);
}

}  // namespace

// Turns a command's agent text into an id. Callers wrap it in TRY, so "foo" ends their command
// with "unknown harness foo".
Result<records::HarnessId> agent_argument(std::string_view harness) {
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness {}", harness));
  return *agent;
}

void add_agent_status_commands(CommandRegistry& registry) {
  registry.add_blocking("harness_status", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    // Left out, "fresh" counts as false.
    const bool fresh = TRY(args.optional<bool>("fresh")).value_or(false);
    harness::AgentStatusCache* cache = &context.harness.agent_statuses;
    return BlockingJob([cache, fresh]() -> Result<JsonText> {
      // One scan serves both the announcement and the reply, so listeners and the caller get the
      // same statuses.
      harness::AgentScan scan = cache->current_agent_statuses(fresh);
      cache->announce_scan(scan);
      return status_list_reply(scan.statuses);
    });
  });

  registry.add_blocking(
      "agents_quick_check", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
        harness::AgentStatusCache* cache = &context.harness.agent_statuses;
        // Unlike harness_status, this hands the statuses to the caller without announcing them.
        return BlockingJob(
            [cache]() -> Result<JsonText> { return status_list_reply(cache->quick_check_agents()); });
      });

  registry.add_sync(
      "agent_updates_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        nlohmann::ordered_json reply = nlohmann::ordered_json::object();
        // The switch comes from the settings in the data folder and the results from update files
        // under the home folder, so each is read anew on every call.
        reply["on"] = platform::read_settings(context.data).agents_auto_update;
        reply["results"] = harness::read_agent_update_state(harness::AgentUpdateFiles(context.data.home()),
                                                            context.clock, context.log);
        return JsonText{reply.dump()};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "agent_models_refresh",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        harness::AgentStatusCache* cache = &context.harness.agent_statuses;
        // The handler waits for this call and then replies null; the refreshed models themselves
        // are not part of the reply.
        cache->refresh_models_all_accounts(agent);
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_blocking("harness_reinstall", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    // Sent before the checks below, so a refused reinstall is counted as well.
    context.workspace.analytics.track_action(
        "agent_action", "reinstall", nlohmann::ordered_json{{"harness", backend::analytics_value(harness)}});
    const records::HarnessId agent = TRY(agent_argument(harness));
    harness::AgentStatusCache* cache = &context.harness.agent_statuses;
    // Refused before a job is made, since an update and a reinstall running together would both be
    // changing the same program.
    if (cache->agent_update_running(agent)) return Error(harness::agent_updating_message(agent));
    // Fetched in the handler and copied into the job, which keeps its own handle for as long as it
    // runs.
    auto desktop = desktop_opener(context);
    return BlockingJob([&context, cache, desktop, agent]() -> Result<JsonText> {
      const harness::AgentProbes& probes = cache->probes();
      // Chosen from where the program is found now and the last cached status, so no full scan is
      // needed first.
      const harness::ReinstallTarget target =
          harness::reinstall_target(agent, probes.find_program(agent), cache->cached_agent_status(agent), probes);
      TRY(open_reinstall(AgentTerminalNeeds::of(context), *desktop, agent, target));
      return JsonText::null();
    });
  });

  registry.add_blocking("local_providers", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    base::Clock* clock = &context.clock;
    base::Logger* log = &context.log;
    return BlockingJob([clock, log]() -> Result<JsonText> {
      // An explicit array, so that finding no provider replies "[]" and not "null".
      nlohmann::ordered_json names = nlohmann::ordered_json::array();
      for (std::string& name : harness::local_providers(platform::ProgramContext::native(nullptr, *clock, *log), *clock))
        names.push_back(std::move(name));
      return JsonText{names.dump()};
    });
  });

  registry.add_blocking("connection_test", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    const records::HarnessId agent = TRY(agent_argument(harness));
    harness::ModelCatalogs* catalogs = &context.harness.catalogs;
    // Tests the connection by listing its models. The refresh asks for a new list, as a kept one
    // could hide that the connection has stopped working. A failure is returned as the reply, and
    // success sends the catalogue.
    return BlockingJob([catalogs, agent, name = std::move(name)]() -> Result<JsonText> {
      return JsonText{records::model_catalog_to_json(
          TRY(catalogs->model_catalog_for(agent, std::optional<std::string_view>(name), /*refresh=*/true)))};
    });
  });
}

}  // namespace lumo::commands
