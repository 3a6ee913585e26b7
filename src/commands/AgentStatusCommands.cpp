#include "commands/AgentStatusCommands.h"

#include "commands/CommandRegistry.h"
#include "harness/AgentStatusCache.h"
#include "harness/AgentUpdateState.h"
#include "harness/ModelCatalogs.h"
#include "platform/DataFolder.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

JsonText status_list_reply(const std::vector<records::HarnessStatus>& statuses) {
  return JsonText{records::write_harness_status_list_json(statuses)};
}

Result<harness::AgentStatusCache*> status_cache(const CommandContext& context) {
  if (!context.agent_statuses) return Error("the agents' statuses aren't available");
  return context.agent_statuses;
}

}  // namespace

Result<records::HarnessId> agent_argument(std::string_view harness) {
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness {}", harness));
  return *agent;
}

void add_agent_status_commands(CommandRegistry& registry) {
  registry.add_blocking("harness_status", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const bool fresh = TRY(args.optional<bool>("fresh")).value_or(false);
    harness::AgentStatusCache* cache = TRY(status_cache(context));
    return BlockingJob([cache, fresh]() -> Result<JsonText> {
      harness::AgentScan scan = cache->current_agent_statuses(fresh);
      cache->announce_scan(scan);
      return status_list_reply(scan.statuses);
    });
  });

  registry.add_blocking("agents_quick_check", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    harness::AgentStatusCache* cache = TRY(status_cache(context));
    return BlockingJob([cache]() -> Result<JsonText> { return status_list_reply(cache->quick_check_all_agents()); });
  });

  registry.add_sync("agent_updates_status", [](CommandContext& context, const Args&) -> Result<JsonText> {
    const nlohmann::ordered_json settings = context.data.read_config();
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    auto on = settings.find("agents_auto_update");
    reply["on"] = on != settings.end() && on->is_boolean() ? on->get<bool>() : true;
    reply["results"] = harness::read_agent_update_state(harness::AgentUpdateFiles(context.data.home()), context.clock,
                                                        context.log);
    return JsonText{reply.dump()};
  });

  registry.add_sync("agent_models_refresh", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    const records::HarnessId agent = TRY(agent_argument(harness));
    harness::AgentStatusCache* cache = TRY(status_cache(context));
    cache->refresh_models_all_accounts(agent);
    return JsonText::null();
  });

  registry.add_blocking("connection_test", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    const records::HarnessId agent = TRY(agent_argument(harness));
    if (!context.catalogs) return Error("the agents' model catalogues aren't available");
    harness::ModelCatalogs* catalogs = context.catalogs;
    return BlockingJob([catalogs, agent, name = std::move(name)]() -> Result<JsonText> {
      return JsonText{records::model_catalog_to_json(
          TRY(catalogs->model_catalog_for(agent, std::optional<std::string_view>(name), /*refresh=*/true)))};
    });
  });
}

}  // namespace lumo::commands
