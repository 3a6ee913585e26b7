/*
 * Registers `chain_control`, which hands a chain id and an action to the turn services and returns
 * their answer as a JSON string; an error from an argument or the action is returned instead.
 */
#include "commands/ChainCommands.h"

#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "turn/Services.h"
#include "turn/TurnNeighbours.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_chain_commands(CommandRegistry& registry) {
  registry.add_sync(
      "chain_control",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto id = TRY(args.get<std::string>("id"));
        auto action = TRY(args.get<std::string>("action"));
        std::string answer = TRY(context.turn.chains.apply_chain_action(id, action));
        return JsonText{nlohmann::ordered_json(answer).dump()};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
