/*
 * Registers the listing and the import of agents' own sessions, reading the arguments in the
 * handler and leaving the work on histories and chats to a blocking job.
 */
#include "commands/AgentHistoryCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "harness/histories/AgentChatImport.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_agent_history_commands(CommandRegistry& registry) {
  registry.add_blocking(
      "agent_chats_list", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        // The folder is moved in because the handler's locals end before the job runs; the context
        // is held by reference and must outlive it.
        return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
          return JsonText{base::compact_json(
              harness::importable_agent_chats(context.data, context.store.agent_index, folder))};
        });
      });
  registry.add_blocking("agent_chats_import", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto ids = TRY(args.get<std::vector<std::string>>("ids"));
    return BlockingJob([&context, folder = std::move(folder), ids = std::move(ids)]() -> Result<JsonText> {
      const std::vector<std::string> chats =
          harness::import_agent_chats(context.data, context.store.sessions_sync, folder, ids);
      // The import's returned strings become a JSON array, "[]" when there are none.
      return JsonText{base::compact_json(nlohmann::ordered_json(chats))};
    });
  });
}

}  // namespace lumo::commands
