#include "commands/UpdateCommands.h"

#include "backend/Updates.h"
#include "commands/CommandRegistry.h"

namespace lumo::commands {

namespace {

JsonText state_reply(const backend::UpdateState& state) {
  return JsonText{backend::update_state_json(state)};
}

}  // namespace

void add_update_commands(CommandRegistry& registry) {
  registry.add_sync("update_status", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return state_reply(TRY(context.backend.updates.update_status()));
  });

  registry.add_sync("update_check", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    bool manual = TRY(args.get<bool>("manual"));
    return state_reply(TRY(context.backend.updates.update_check(manual)));
  });

  // `force` is required but changes nothing: the install is the same either way. Unpacking and writing the update
  // runs on the blocking pool, never on the event loop.
  registry.add_blocking("update_restart", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    // decoded so that it must be there; the install is the same either way
    (void)TRY(args.get<bool>("force"));
    return BlockingJob([&updates = context.backend.updates]() -> Result<JsonText> {
      TRY(updates.update_restart());
      return JsonText{"{}"};
    });
  });
}

}  // namespace lumo::commands
