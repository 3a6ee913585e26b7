#include "commands/QuitCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "commands/QuitFlow.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_quit_commands(CommandRegistry& registry) {
  // The decision runs on the window thread; the answer is null whatever it decides.
  registry.add_blocking("quit_request", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> {
      request_quit(context);
      return JsonText::null();
    });
  });
  registry.add_sync(
      "quit_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{base::compact_json(quit_status(context))};
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "quit_confirm",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const bool stop = TRY(args.get<bool>("stop"));
        const bool keep = TRY(args.optional<bool>("keepRun")).value_or(false);
        quit_confirm(context, stop, keep ? KeepRuns::Yes : KeepRuns::No);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
  // The restart ends this copy; the page's call is answered on the way, if at all.
  registry.add_sync(
      "app_relaunch",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        app_relaunch(context);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
