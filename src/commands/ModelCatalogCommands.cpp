/*
 * Answers two questions with jobs that run apart from the call: which models an agent's account
 * offers, and which agent a new chat in a folder should get. For the models, the agent's status is
 * checked first, and a hint from that check is answered as the error in place of the catalogue.
 */
#include "commands/ModelCatalogCommands.h"

#include "commands/AgentStatusCommands.h"
#include "commands/ChatOpenCommands.h"
#include "commands/CommandRegistry.h"
#include "harness/registry/FailureTexts.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/NewChatAgent.h"
#include "records/ModelCatalog.h"
#include "turn/ChatOperations.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// Used for the status check alone, when the call names no account; the catalogue lookup is then
// given no name at all.
constexpr std::string_view kDefaultAccount = "default";

}  // namespace

void add_model_catalog_commands(CommandRegistry& registry) {
  registry.add_blocking("models_catalog", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::optional<std::string> account = TRY(args.optional<std::string>("account"));
    const bool refresh = TRY(args.get<bool>("refresh"));
    // A harness text that agent_argument refuses ends the command here, before a job is made.
    const records::HarnessId agent = TRY(agent_argument(harness));
    harness::ModelCatalogs* catalogs = &context.harness.catalogs;
    harness::AgentStatusCache* statuses = &context.harness.agent_statuses;
    base::Logger* log = &context.log;
    return BlockingJob([catalogs, statuses, log, agent, account = std::move(account), refresh]() -> Result<JsonText> {
      // An agent that is missing or not signed in has no catalogue to show: the front end shows
      // what to do instead. The agent's program is looked at again when its last probe is old.
      if (statuses)
        if (auto blocked = statuses->models_hint_after_quick_check(agent, account.value_or(std::string(kDefaultAccount))))
          return Error(std::move(*blocked));
      if (!catalogs) return Error("the agents' model catalogues aren't available");
      // A view into the job's own copy of `account`, which lives as long as the job, so it stays
      // valid during the lookup.
      std::optional<std::string_view> name;
      if (account) name = *account;
      auto catalog = catalogs->model_catalog_for(agent, name, refresh);
      if (!catalog) {
        // The log gets the message as it came, with the agent's id; the caller gets the text that
        // acp_error_message makes of it.
        log->line(fmt::format("[lumo] models for {}: {}", records::harness_id_text(agent), catalog.error().message()));
        return catalog.error().with_message(harness::acp::acp_error_message(catalog.error().message()));
      }
      return JsonText{records::model_catalog_to_json(*catalog)};
    });
  });

  registry.add_blocking("agent_suggest", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    std::string folder = TRY(args.get<std::string>("folder"));
    return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
      // The default agent is worked out inside the job, from the folder moved into it.
      return JsonText{harness::agent_suggestion_value(turn::default_agent_for_new_chat(context.turn, folder)).dump()};
    });
  });
}

}  // namespace lumo::commands
