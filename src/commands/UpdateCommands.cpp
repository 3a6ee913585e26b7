#include "commands/UpdateCommands.h"

#include "backend/Updates.h"
#include "commands/CommandRegistry.h"

namespace lumo::commands {

namespace {

Result<backend::Updates*> updates_of(CommandContext& context) {
  if (!context.backend.updates) return Error("Updates aren't available in this run.");
  return context.backend.updates;
}

JsonText state_reply(const backend::Updates& updates) {
  return JsonText{backend::update_state_json(backend::current_update_state(updates))};
}

}  // namespace

void add_update_commands(CommandRegistry& registry) {
  registry.add_sync("update_status", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return state_reply(*TRY(updates_of(context)));
  });

  registry.add_sync("update_check", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    backend::Updates* updates = TRY(updates_of(context));
    bool manual = TRY(args.get<bool>("manual"));
    backend::check_for_update(*updates, manual);
    return state_reply(*updates);
  });

  // `force` is required but changes nothing: the install is the same either way. Unpacking and writing the update
  // runs on the blocking pool, never on the event loop.
  registry.add_blocking("update_restart", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    backend::Updates* updates = TRY(updates_of(context));
    (void)TRY(args.get<bool>("force"));
    return BlockingJob([updates]() -> Result<JsonText> {
      TRY(backend::update_restart(*updates));
      return JsonText{"{}"};
    });
  });
}

}  // namespace lumo::commands
