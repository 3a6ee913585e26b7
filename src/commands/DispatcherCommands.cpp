#include "commands/DispatcherCommands.h"

#include "commands/CommandRegistry.h"

namespace lumo::commands {

void add_dispatcher_commands(CommandRegistry& registry) {
  // One line of text from the front end, accepted and dropped: nothing is written, logged or kept,
  // so it runs on any thread.
  registry.add_sync(
      "js_log",
      [](CommandContext&, const Args& args) -> Result<JsonText> {
        TRY(args.get<std::string>("line"));
        return JsonText::null();
      },
      SyncThread::Any);
}

}  // namespace lumo::commands
