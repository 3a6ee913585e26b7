#include "commands/SigninCommands.h"

#include "backend/Signin.h"
#include "commands/CommandRegistry.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_signin_commands(CommandRegistry& registry) {
  // Blocking: the browser's opener is waited for, so that its failure is the command's.
  registry.add_blocking("signin_start", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&signin = context.backend.signin]() -> Result<JsonText> {
      std::string address = TRY(signin.start_browser_signin());
      return JsonText{nlohmann::json(address).dump()};
    });
  });

  registry.add_sync("signin_cancel", [](CommandContext& context, const Args&) -> Result<JsonText> {
    context.backend.signin.signin_cancel();
    return JsonText::null();
  });

  registry.add_blocking("signin_open_again", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&signin = context.backend.signin]() -> Result<JsonText> {
      TRY(signin.reopen_signin());
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
