#include "commands/ProjectReadCommands.h"

#include "base/JsonTree.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/ProjectReadOffer.h"
#include "turn/ChatOperations.h"
#include "turn/ProjectReadStart.h"
#include "workspace/SetupTable.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

void add_project_read_commands(CommandRegistry& registry) {
  // Never fails once its arguments are read: an unknown chat or agent is no offer.
  registry.add_sync(
      "project_read_status",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto harness = TRY(args.optional<std::string>("harness"));
        const store::ReadOffer offer = store::project_read_status(context.data, folder, sid, harness);
        nlohmann::ordered_json reply = nlohmann::ordered_json::object();
        reply["offer"] = offer.offer;
        reply["file"] = offer.file;
        return JsonText{base::compact_json(reply)};
      },
      SyncThread::BlockingPool);

  // Starts the read now, or, while the chat's workspace set-up holds it back, when the chat goes
  // on; never waits for the read itself.
  registry.add_sync(
      "project_read",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        TRY(turn::check_chat_id(sid));
        if (!store::load_session(context.data, folder, sid)) return Error("no such chat");
        if (context.platform.turns.running_turn(sid))
          return Error("the chat is working — the read is for a new chat");
        if (context.workspace.setup_table.busy(sid))
          context.turn.project_reads.add_pending(folder, sid);
        else
          context.turn.project_reads.start(folder, sid);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
